#include "platform/core/process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>

#include "services/timer.hpp"

namespace vw::core {

bool inputIsRedirected(bool statResult, mode_t mode) {
  return statResult && (S_ISREG(mode) || S_ISFIFO(mode) || S_ISSOCK(mode));
}

namespace {

std::atomic<int> endRequest{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "signal handlers may only touch lock-free atomics");

// The self-pipe of signalWakeFd; made once, kept for the whole process.
int wakePipe[2] = {-1, -1};

void wakeWaiters() {
  const int saved = errno;
  const char byte = 1;
  if (wakePipe[1] >= 0 && write(wakePipe[1], &byte, 1) < 0) {
    // Full: a wake is pending already.
  }
  errno = saved;
}

void onBreakSignal(int) {
  requestBreak();
  wakeWaiters();
}
void onEndSignal(int signal) {
  endRequest.store(signal);
  wakeWaiters();
}

constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
struct sigaction previous[sizeof handledSignals / sizeof handledSignals[0]];
bool installed = false;

}  // namespace

void installSignalHandlers() {
  if (installed) return;
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
    struct sigaction action {};
    const int signal = handledSignals[i];
    action.sa_handler = signal == SIGINT ? onBreakSignal : signal == SIGPIPE ? SIG_IGN : onEndSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: SDL's and the sound server's libraries need not meet an
    // interrupted call. The platform's waits end all the same: poll and
    // nanosleep are never restarted, and SDL's event wait, which restarts its
    // own poll, is woken through signalWakeFd.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, &previous[i]);
  }
  installed = true;
}

void restoreSignalHandlers() {
  if (!installed) return;
  for (std::size_t i = 0; i < std::size(handledSignals); ++i) sigaction(handledSignals[i], &previous[i], nullptr);
  installed = false;
}

int endSignal() { return endRequest.load(); }

int signalWakeFd() { return wakePipe[0]; }

void takeSignalWakes() {
  char bytes[64];
  while (wakePipe[0] >= 0 && read(wakePipe[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace vw::core
