/*
 * Counts system ticks, turns them into a periodic event, and filters key events for Break and
 * Pause. The interrupt side (timerInterrupt, systemTick, keyInterrupt) records what happened in
 * the shared state; the logic acts on it when it calls serviceEvents and checkBreak, so the event
 * handler and the Break ending run at the logic's check points. An event needs both armTickEvent,
 * which gives it a handler and a period, and enableTickEvent, which switches it on. Once ending is
 * set no event is delivered, but ticks are still counted.
 */
#include "services/timer.hpp"
#include "services/check_points.hpp"

#include "platform/platform.hpp"
#include "services/keyboard.hpp"
#include "services/tone.hpp"

namespace vw {

namespace {
TimerState state;

void attachClock() { state.clockAttached.store(true, std::memory_order_release); }

bool isShiftOrCtrl(std::uint8_t key) { return key == scan::ctrl || key == scan::leftShift || key == scan::rightShift; }

// An event that the next check point will deliver.
bool eventDeliverable() {
  return (state.eventPending || state.eventDue.load(std::memory_order_acquire)) &&
         state.eventState.load() == EventState::On && state.eventHandler && !state.ending;
}

// Keys that change nothing while paused.
bool isInertWhilePaused(const ScanEvent& e) {
  // Releases are key events too. Num Lock has to be here, or letting go of the key that began the
  // pause would end it at once.
  const std::uint8_t k = e.key();
  return e.prefix == prefixPause || k == scan::insert || k == scan::capsLock || k == scan::numLock ||
         k == scan::scrollLock || k == scan::alt;
}
}  // namespace

TimerState& timerState() { return state; }

void resetTimer() {
  state.eventState = EventState::Off;
  state.eventHandler = nullptr;
  state.periodTicks = 65535;
  state.countdownTicks = 0;
  state.eventDue = false;
  state.eventPending = false;
  state.clockAttached = false;
  state.keyboardAttached = false;
  state.ending = false;
  state.breakRequest = false;
  state.pauseRequest = false;
  state.paused = false;
  state.leftAltDown = false;
  state.rightAltDown = false;
  state.systemTicks = 0;
  state.deliveries = 0;
}

// Gives 18.2 ticks a second, rounded to the nearest tick in whole numbers: the fifths left over
// round up from 3. For 3 seconds, 54 + 0 + 1 = 55 (54.6); for 7, 126 + 1 + 0 = 127 (127.4).
std::uint32_t ticksForSeconds(std::int32_t seconds) {
  const auto n = static_cast<std::uint32_t>(seconds);
  const std::uint32_t rest = n % 5;
  return 18 * n + n / 5 + ((rest == 3 || rest == 4) ? 1 : 0);
}

void enableTickEvent() {
  attachClock();
  // Switching on from Off starts a full period; a count that is already running is left alone.
  if (state.eventState.load() == EventState::Off) state.countdownTicks.store(state.periodTicks.load());
  state.eventState.store(EventState::On);
}

void armTickEvent(std::int32_t seconds, EventHandler handler) {
  // Refusing 0 also keeps the period above 0, since systemTick subtracts before it tests and a
  // countdown of 0 would wrap around.
  if (seconds < 1 || seconds > 86400) raiseError(illegalFunctionCall);
  attachClock();
  const std::uint32_t period = ticksForSeconds(seconds);
  state.periodTicks.store(period);
  state.countdownTicks.store(period);
  state.eventHandler = handler;
}

void serviceEvents() {
  // The exchange takes the flag in one step, so periods that end between two check points merge
  // into one delivery. A due event found while the state is Off is dropped; one found while Held
  // stays pending.
  if (state.eventDue.load(std::memory_order_relaxed) && state.eventDue.exchange(false, std::memory_order_acq_rel) &&
      state.eventState.load() != EventState::Off)
    state.eventPending = true;
  if (!state.eventPending || state.eventState.load() != EventState::On || !state.eventHandler || state.ending) return;
  // Cleared before the handler runs, so that an event noted by a nested call during the handler is
  // kept for the next check point. Held stops such a call from entering the handler again.
  state.eventPending = false;
  state.eventState.store(EventState::Held);
  runLog().noteTick(static_cast<int>(++state.deliveries));
  state.eventHandler();
  state.eventState.store(EventState::On);
}

void checkBreak() {
  // From the first check on, keyInterrupt filters keys for Break and Pause; until then it hands
  // them straight to keyboardEvent.
  state.keyboardAttached = true;
  if (!state.pauseRequest.load(std::memory_order_relaxed) && !state.breakRequest.load(std::memory_order_relaxed))
    return;
  if (state.pauseRequest.exchange(false)) {
    state.paused = true;
    runLog().notePause();
    while (state.paused && !state.breakRequest.load()) platform().idle();
    // Still paused means that a Break request ended the wait; a key would have cleared the flag in
    // keyInterrupt.
    if (state.paused) {
      state.paused = false;
    } else {
      runLog().noteResume();
    }
  }
  if (state.breakRequest.exchange(false)) breakEnding();
}

void stopTimerEvents() { state.ending = true; }

void detachTimerEvents() {
  state.ending = true;
  state.clockAttached = false;
  state.keyboardAttached = false;
  state.paused = false;
}

void timerInterrupt() {
  // While a tune plays, toneTick passes on the system ticks itself, so calling systemTick here as
  // well would count them twice.
  if (toneTickInstalled()) {
    toneTick();
  } else {
    systemTick();
  }
}

void systemTick() {
  state.systemTicks.fetch_add(1, std::memory_order_relaxed);
  if (!state.clockAttached.load(std::memory_order_acquire) || state.eventState.load() == EventState::Off) return;
  const std::uint32_t left = state.countdownTicks.load() - 1;
  if (left == 0) {
    // Reloading in the tick itself keeps the period steady however late the logic delivers the
    // event. With a period of 18, the 18th tick finds 1, reaches 0 and starts again at 18.
    state.countdownTicks.store(state.periodTicks.load());
    state.eventDue.store(true, std::memory_order_release);
  } else {
    state.countdownTicks.store(left);
  }
}

void keyInterrupt(ScanEvent e) {
  if (!state.keyboardAttached) {
    keyboardEvent(e);
    return;
  }
  const std::uint8_t k = e.key();
  const ShiftFlags& f = keyboardState().flags;
  if (k == scan::alt && e.prefix != prefixPause)
    (e.prefix == prefixGrey ? state.rightAltDown : state.leftAltDown) = !e.released();
  const bool alt = f.alt || state.leftAltDown || state.rightAltDown;
  if (state.paused) {
    const bool ctrlBreak = !e.released() && f.ctrl && !alt && k == scan::scrollLock;
    if (e.prefix != prefixPause && isShiftOrCtrl(k)) {
      keyboardEvent(e);
    } else if (ctrlBreak || !isInertWhilePaused(e)) {
      state.paused = false;  // any other key event ends the pause, and is taken
    }
    return;
  }
  if (!e.released()) {
    if (f.ctrl && !alt && k == scan::scrollLock) {
      // The press is consumed here, and the ending waits for checkBreak.
      state.breakRequest = true;
      return;
    }
    // The Pause key itself arrives as Ctrl + Num Lock from the keyboard.
    if (!alt && k == scan::numLock && (f.ctrl || e.prefix == prefixPause)) {
      state.pauseRequest = true;
      return;
    }
  } else if (e.prefix == prefixPause) {
    return;  // the second half of the Pause key's sequence
  }
  keyboardEvent(e);
}

void requestBreak() { state.breakRequest.store(true); }

bool takeBreakRequest() { return state.breakRequest.exchange(false); }

std::uint32_t systemTickCount() { return state.systemTicks.load(std::memory_order_relaxed); }

std::uint32_t systemTicksUntilDue() {
  if (state.ending || !state.clockAttached.load(std::memory_order_acquire) ||
      state.eventState.load() == EventState::Off)
    return 1;
  // The tick that takes the countdown to 0 makes the event due.
  const std::uint32_t left = state.countdownTicks.load();
  return left == 0 ? 1 : left;
}

}  // namespace vw

namespace vw {
// An event that is already due (one that fell due during a pause, say) is
// delivered at the very next check point: the machine does not rest first.
void idle() {
  if (eventDeliverable()) return;
  platform().idle();
}
}  // namespace vw
