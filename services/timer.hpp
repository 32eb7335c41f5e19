#pragma once
// The periodic timer event, delivered to the logic only at its check points,
// and the line check for the Break and Pause keys.
#include <atomic>
#include <cstdint>

#include "services/runtime.hpp"
#include "services/scancode.hpp"

namespace vw {

enum class EventState : std::uint8_t { Off, On, Held };
using EventHandler = void (*)();

struct TimerState {
  std::atomic<EventState> eventState{EventState::Off};
  EventHandler eventHandler = nullptr;
  std::atomic<std::uint32_t> periodTicks{65535};
  std::atomic<std::uint32_t> countdownTicks{0};
  std::atomic<bool> eventDue{false};
  bool eventPending = false;
  std::atomic<bool> clockAttached{false};
  bool keyboardAttached = false;
  std::atomic<bool> ending{false};  // read by a sound device's thread too
  // Requests set by the keyboard side (and by a platform's Break signal).
  std::atomic<bool> breakRequest{false};
  std::atomic<bool> pauseRequest{false};
  bool paused = false;
  // The Alt keys as the line check sees them: while paused it takes them
  // before the system's flags can.
  bool leftAltDown = false;
  bool rightAltDown = false;
  // System ticks since start, as the BIOS counts them.
  std::atomic<std::uint32_t> systemTicks{0};
  std::uint32_t deliveries = 0;
};

TimerState& timerState();
void resetTimer();

std::uint32_t ticksForSeconds(std::int32_t seconds);

void enableTickEvent();
void armTickEvent(std::int32_t seconds, EventHandler handler);
void serviceEvents();
void checkBreak();

// The ending: nothing more is delivered, then the clock and keyboard let go.
void stopTimerEvents();
void detachTimerEvents();

// Entries for the platform: one timer interrupt (a system tick, or a tone tick
// while a tune plays), one key event, and a Break request from outside.
void timerInterrupt();
void systemTick();
void keyInterrupt(ScanEvent event);
void requestBreak();
// Takes a pending Break request; true if there was one.
bool takeBreakRequest();
std::uint32_t systemTickCount();
// For a platform that would rather sleep than wake at every system tick: how
// many system ticks until the first one that the logic can tell from the ones
// before it, the one that makes the periodic event due. 1 while every tick
// counts: no event running, or the ending (whose key prompt counts them).
std::uint32_t systemTicksUntilDue();

}  // namespace vw
