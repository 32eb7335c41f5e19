#include "platform/idle/policy.hpp"

#include <cstdint>

namespace vw::idle {

Action Policy::maybeStart() {
  if (!idle_ || !armed_ || running_ || inhibited_ || locked_ || other_) return Action::none;
  running_ = true;
  stopping_ = false;
  armed_ = false;
  stopAt_.reset();
  return Action::startSaver;
}

Action Policy::stop() {
  stopAt_.reset();
  if (!running_ || stopping_) return Action::none;
  stopping_ = true;
  return Action::stopSaver;
}

Action Policy::sessionIdle() {
  idle_ = true;
  return maybeStart();
}

Action Policy::sessionActive(std::int64_t nowMs) {
  idle_ = false;
  armed_ = true;
  if (running_ && !stopping_ && !stopAt_) stopAt_ = nowMs + graceMs_;
  return Action::none;
}

Action Policy::inhibited(bool on) {
  inhibited_ = on;
  return on ? stop() : maybeStart();
}

Action Policy::locked(bool on) {
  locked_ = on;
  return on ? stop() : maybeStart();
}

Action Policy::otherDaemon(bool on) {
  other_ = on;
  return on ? stop() : maybeStart();
}

Action Policy::saverEnded() {
  running_ = false;
  stopping_ = false;
  stopAt_.reset();
  // Idle again already (the session went active and idle while the saver
  // took its time to end): this is the next idle stretch.
  return maybeStart();
}

Action Policy::timeReached(std::int64_t nowMs) {
  if (!stopAt_ || nowMs < *stopAt_) return Action::none;
  return stop();
}

}  // namespace vw::idle
