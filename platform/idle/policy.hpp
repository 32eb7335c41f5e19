// When the companion starts and ends the saver: a plain state machine fed
// by the session's idle signal, its inhibitors and its lock, and by the
// saver's own ending. It knows no clock: times are handed in, in
// milliseconds of any monotonic count.
#pragma once

#include <cstdint>
#include <optional>

namespace vw::idle {

enum class Action { none, startSaver, stopSaver };

class Policy {
 public:
  // How long the saver may stay after the session turned active: a key that
  // reached it ends it at its next key check (after the splash, or a
  // caption's hold and a tick later), anything else leaves it running.
  static constexpr std::int64_t defaultGraceMs = 10'000;
  explicit Policy(std::int64_t graceMs = defaultGraceMs) : graceMs_(graceMs) {}

  Action sessionIdle();
  Action sessionActive(std::int64_t nowMs);
  Action inhibited(bool on);
  Action locked(bool on);
  // Another screen-saver daemon runs hacks: nothing starts while it does.
  Action otherDaemon(bool on);
  Action saverEnded();
  // Due at deadline(): the saver still runs after the grace.
  Action timeReached(std::int64_t nowMs);

  std::optional<std::int64_t> deadline() const { return stopAt_; }
  bool saverRunning() const { return running_; }

 private:
  Action maybeStart();
  Action stop();

  std::int64_t graceMs_;
  bool idle_ = false;
  bool inhibited_ = false;
  bool locked_ = false;
  bool other_ = false;
  bool running_ = false;
  bool stopping_ = false;
  // One start per idle stretch: after a start, the session must be active
  // again first (a saver that ended on its own is not started again at once).
  bool armed_ = true;
  std::optional<std::int64_t> stopAt_;
};

}  // namespace vw::idle
