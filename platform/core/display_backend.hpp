#pragma once
// The screen and keyboard side of the real machine, behind the one core that
// keeps its time, sound and signals (RealPlatform): windows on an X display
// (platform/x11), on a Wayland compositor (platform/wayland) or the terminal
// on standard output (platform/terminal).
//
// A backend only shows and reports. The core hands it what to present (the
// picture and the parts of it that changed) and takes from it what happened
// (keys, the window closed, the display gone); the core alone tells the
// services and ends the run. The core calls a backend only on the logic
// thread, from its idle.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/picture/layout.hpp"
#include "platform/platform.hpp"

namespace vw::core {

// What to show: the picture as the display service holds it, and what
// changed in it since the frame handed in before.
struct Frame {
  const std::uint8_t* surface = nullptr;  // screenWidth x screenHeight palette entries
  std::array<Rgb6, 16> palette{};
  // The changed parts of the surface, disjoint; empty when nothing changed
  // (the backend still gives back what the device itself lost: an exposed
  // window, a new monitor). The whole surface for the first frame and after
  // a change of the palette.
  std::vector<picture::Region> changed;
};

// One key as the PC keyboard sends it, with the monotonic time (nanoseconds)
// at which the backend read it.
struct TimedScan {
  ScanEvent event;
  std::uint64_t nanos = 0;
};

// Num Lock, Caps Lock and Scroll Lock as the keyboard has them.
struct LockStates {
  bool num = false, caps = false, scroll = false;
};

// What a backend saw since it was last asked.
struct Happenings {
  std::vector<TimedScan> keys;  // in the order they came
  bool windowClosed = false;    // the user (or the desktop) closed a window: the run ends
  std::string displayLost;      // not empty: the display went away (why, for the message)
  bool any() const { return !keys.empty() || windowClosed || !displayLost.empty(); }
};

class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;

  // The lock keys as the keyboard had them when the backend opened; empty
  // when it cannot tell.
  virtual std::optional<LockStates> locksAtOpen() const = 0;
  // Brings the device up to date with the frame. True when something was
  // drawn.
  virtual bool present(const Frame& frame) = 0;
  // Takes what is waiting into `out`; when `gather`, looks at the device for
  // new input first.
  virtual void pump(bool gather, Happenings& out) = 0;
  // Waits at most `timeoutMs` (which may be most of a second) for input, a
  // signal (core::signalWakeFd()) or the timeout. True when the wait itself
  // has gathered the input, so that the next pump need not.
  virtual bool wait(int timeoutMs) = 0;
  // Gives the device back as it was found, without waiting for a display
  // server that does not answer; more calls do nothing.
  virtual void close() = 0;
};

// A keyboard without a screen: the terminal during an error report's key
// prompt when no display could be opened.
class KeyBackend {
 public:
  virtual ~KeyBackend() = default;
  // The keys that are waiting, without waiting.
  virtual void pump(std::vector<TimedScan>& out) = 0;
  // Until input comes, at most `timeoutMs`, then pumps.
  virtual void wait(int timeoutMs, std::vector<TimedScan>& out) = 0;
  // The keyboard went away (a terminal hung up): the run ends.
  virtual bool gone() const = 0;
};

}  // namespace vw::core
