#pragma once
// Small facts about the process that the real platform reads from the system:
// what standard input is and the requests that signals make.
#include <sys/types.h>

#include <cstdint>
#include <ctime>

namespace vw::core {

// Standard input is redirected when it is a stream of data: a regular file, a
// pipe, or a socket (some shells build pipes from socket pairs). A terminal,
// the null device or any other character device is the console, and so is a
// closed standard input (statResult false).
bool inputIsRedirected(bool statResult, mode_t mode);

// The system's monotonic clock, in nanoseconds: when a backend read a key.
inline std::uint64_t monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Signal handling of the real saver: SIGINT is a Break request; SIGTERM and
// SIGHUP ask for the orderly end, which the platform's idle takes; SIGPIPE is
// ignored, so that a closed standard error cannot kill the run half-way
// through its ending.
void installSignalHandlers();
void restoreSignalHandlers();
// The signal that asked for the end, 0 if none.
int endSignal();
// Becomes readable whenever one of those signals has come (a byte each; the
// handler never blocks on it), for a wait that a signal does not end by
// itself; -1 until the handlers are installed. takeSignalWakes empties it.
int signalWakeFd();
void takeSignalWakes();

}  // namespace vw::core
