#pragma once
// The compositor's globals the client binds, shared by its parts.
#include <wayland-client.h>

#include "single-pixel-buffer-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-shell-client-protocol.h"

// Each listener fills every event of the headers it is built against, since
// newer headers add events. Each global is bound at the version implemented
// here or lower, so the events of later versions never arrive.
#define VW_WAYLAND_AT_LEAST(major, minor) \
  (WAYLAND_VERSION_MAJOR > (major) || (WAYLAND_VERSION_MAJOR == (major) && WAYLAND_VERSION_MINOR >= (minor)))

namespace vw::wayland {

struct Globals {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_subcompositor* subcompositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  // Optional: without them the black around the picture is a buffer of the
  // output's logical size that is never written (and so costs no memory here).
  wp_viewporter* viewporter = nullptr;
  wp_single_pixel_buffer_manager_v1* singlePixel = nullptr;
};

}  // namespace vw::wayland
