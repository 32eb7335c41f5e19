#pragma once
// The saver on an X display, through Xlib as screen-saver programs talk to
// it: a borderless fullscreen window of its own on every monitor of every X
// screen (each laid out for its own size; monitors that come and go, by
// XRandR, are followed), or the window a screen-saver daemon hands over in
// XSCREENSAVER_WINDOW. The pixels go through shared memory (MIT-SHM) where
// the server offers it, else in the requests themselves, a changed rectangle
// at a time through one buffer of fixed size. Keys go by their place on the
// keyboard (the X key code is Linux's code plus 8), except those that mean
// the same on every layout, which go by their symbol. No cursor shows over
// the windows.
//
// A server that stops answering never holds the saver: nothing waits for the
// server without a deadline, and the end does not wait for it at all.
//
// A second copy on the same display, with windows of its own, ends at once:
// the first holds the selection _VOLTWING_<screen> of each screen it covers.
#include <memory>
#include <optional>

#include "platform/core/display_backend.hpp"

namespace vw::x11 {

class X11Backend final : public core::DisplayBackend {
 public:
  // The windows, or null when there is no X display to put them on (neither
  // DISPLAY nor a handed window, or no server answers).
  static std::unique_ptr<X11Backend> open();
  ~X11Backend() override;
  X11Backend(const X11Backend&) = delete;
  X11Backend& operator=(const X11Backend&) = delete;

  std::optional<core::LockStates> locksAtOpen() const override;
  bool present(const core::Frame& frame) override;
  void pump(bool gather, core::Happenings& out) override;
  bool wait(int timeoutMs) override;
  void close() override;

  struct State;

 private:
  explicit X11Backend(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// Whether this copy should play the sound. A daemon that blanks several
// screens starts one copy per screen; only the one on the first screen plays
// (the one whose window is on screen 0 and, when the window is a top-level
// one, covers the screen's top-left corner). Always true without a handed
// window.
bool handedWindowPlaysSound();

}  // namespace vw::x11
