// The X11 display as a module of its own, which the saver loads only when a
// run has an X display to try: Xlib and its extensions come with it, and the
// terminal and Wayland runs never map them.
#include "platform/core/module_host.hpp"
#include "platform/x11/x11_backend.hpp"

extern "C" __attribute__((visibility("default"))) vw::core::DisplayBackend* voltwingOpenDisplay(
    const vw::core::ModuleHost* host) {
  vw::core::useHost(*host);
  return vw::x11::X11Backend::open().release();
}

extern "C" __attribute__((visibility("default"))) bool voltwingHandedWindowPlaysSound() {
  return vw::x11::handedWindowPlaysSound();
}
