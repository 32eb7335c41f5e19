// The Wayland display as a module of its own, which the saver loads only
// when a run has a compositor to try: libwayland and xkbcommon come with it,
// and the terminal and X11 runs never map them.
#include "platform/core/module_host.hpp"
#include "platform/wayland/backend.hpp"

extern "C" __attribute__((visibility("default"))) vw::core::DisplayBackend* voltwingOpenDisplay(
    const vw::core::ModuleHost* host) {
  vw::core::useHost(*host);
  return vw::wayland::WaylandBackend::open().release();
}
