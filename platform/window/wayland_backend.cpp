#include "platform/window/wayland_backend.hpp"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/process.hpp"
#include "platform/picture/layout.hpp"
#include "platform/keys/pc_keyboard.hpp"
#include "xdg-shell-client-protocol.h"

namespace vw::window {

using picture::changedRegion;
using picture::Painter;
using picture::paletteArgb;
using picture::Region;

namespace {

template <typename T>
T* bindGlobal(wl_registry* registry, std::uint32_t name, const wl_interface* iface, std::uint32_t offered,
              std::uint32_t wanted) {
  return static_cast<T*>(wl_registry_bind(registry, name, iface, std::min(offered, wanted)));
}

// A shared-memory buffer and what its pixels show.
struct Buffer {
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;
  std::size_t bytes = 0;
  int width = 0, height = 0;
  bool busy = false;  // the compositor still reads it
  Painter painter;

  ~Buffer() {
    if (buffer) wl_buffer_destroy(buffer);
    if (pixels) munmap(pixels, bytes);
  }
};

}  // namespace

// ---------------------------------------------------------------------------

class WaylandClient {
 public:
  ~WaylandClient();
  bool connect();
  bool present(const core::Frame& frame);
  // Acts on the events that came; with `read`, first reads those waiting (up
  // to timeoutMs for them).
  void dispatch(bool read, int timeoutMs);
  // What the events since the last call have brought.
  void take(core::Happenings& out);
  // The windows and the connection let go; the client does nothing more.
  void disconnect();

 private:
  struct Output {
    WaylandClient* client = nullptr;
    std::uint32_t name = 0;
    wl_output* output = nullptr;
    int scale = 1;
    int modeWidth = 0, modeHeight = 0;
    bool described = false;  // its first "done" came
    // Its window.
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    int width = 0, height = 0;  // logical size from the configure
    int pendingWidth = 0, pendingHeight = 0;
    bool configured = false;
    int bufferScale = 1;
    bool needsDraw = true;  // shows no frame of the current picture yet
    // What the buffer committed last shows.
    std::vector<std::uint8_t> shown;
    std::array<std::uint32_t, 16> shownArgb{};
    int shownWidth = 0, shownHeight = 0;
    std::vector<std::unique_ptr<Buffer>> buffers;

    // Its window gone; the output stays.
    void dropWindow();
    ~Output();
  };

  void addWindow(Output& o);
  bool drawOutput(Output& o, const core::Frame& frame);
  Buffer* freeBuffer(Output& o, int width, int height);
  void afterDispatch();
  void followOutputs();
  // The connection failed: noted for the core, the windows let go.
  void lost();

  // Listeners.
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* iface, std::uint32_t version);
  static void globalRemove(void* data, wl_registry* registry, std::uint32_t name);
  static const wl_registry_listener registryListener;
  static const xdg_wm_base_listener wmBaseListener;
  static const wl_output_listener outputListener;
  static const xdg_surface_listener xdgSurfaceListener;
  static const xdg_toplevel_listener toplevelListener;
  static const wl_buffer_listener bufferListener;
  static const wl_seat_listener seatListener;
  static const wl_keyboard_listener keyboardListener;
  static const wl_pointer_listener pointerListener;

  void keymap(int fd, std::uint32_t size);
  void key(std::uint32_t code, bool pressed);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  xdg_wm_base* wmBase_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::uint32_t seatName_ = 0;
  wl_keyboard* keyboard_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
  bool outputsChanged_ = false;
  bool windowsWanted_ = false;  // windows go on outputs (after the start)

  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* xkbState_ = nullptr;
  std::array<std::uint32_t, 4> mods_{};  // depressed, latched, locked, group
  bool modsKnown_ = false;

  // What the callbacks found, acted on once the dispatch is over: the
  // logic's key handling and the ending must not run inside libwayland.
  std::vector<core::TimedScan> keys_;
  bool closed_ = false;
  std::string lost_;
  bool ctrlLeft_ = false, ctrlRight_ = false, altLeft_ = false, altRight_ = false;
  keys::PcKeyboard mapper_;

 public:
  // The lock keys as the compositor reported them; false when it did not.
  bool locks(bool& num, bool& caps, bool& scroll) const;
};

// --- listeners ---------------------------------------------------------------
// Each listener fills every event of the headers it is built against, since
// newer headers add events. Each global is bound at the version implemented
// here or lower, so the events of later versions never arrive.
#define VW_WAYLAND_AT_LEAST(major, minor) \
  (WAYLAND_VERSION_MAJOR > (major) || (WAYLAND_VERSION_MAJOR == (major) && WAYLAND_VERSION_MINOR >= (minor)))

const wl_registry_listener WaylandClient::registryListener = {&WaylandClient::global, &WaylandClient::globalRemove};

const xdg_wm_base_listener WaylandClient::wmBaseListener = {
    [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }};

const wl_output_listener WaylandClient::outputListener = {
    // geometry
    [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*,
       const char*, std::int32_t) {},
    // mode
    [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
      auto* o = static_cast<Output*>(data);
      if (flags & WL_OUTPUT_MODE_CURRENT) {
        o->modeWidth = width;
        o->modeHeight = height;
      }
    },
    // done
    [](void* data, wl_output*) {
      auto* o = static_cast<Output*>(data);
      if (!o->described) o->client->outputsChanged_ = true;
      o->described = true;
      // A new scale or mode: the next frame at the new size.
      o->needsDraw = true;
    },
    // scale
    [](void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = std::max(1, factor); },
#if VW_WAYLAND_AT_LEAST(1, 20)
    // name, description (version 4; bound at 3 or below)
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
#endif
};

const xdg_surface_listener WaylandClient::xdgSurfaceListener = {
    [](void* data, xdg_surface* surface, std::uint32_t serial) {
      auto* o = static_cast<Output*>(data);
      xdg_surface_ack_configure(surface, serial);
      if (o->pendingWidth > 0 && o->pendingHeight > 0) {
        o->width = o->pendingWidth;
        o->height = o->pendingHeight;
      }
      o->configured = true;
      o->needsDraw = true;
    }};

const xdg_toplevel_listener WaylandClient::toplevelListener = {
    // configure
    [](void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
      auto* o = static_cast<Output*>(data);
      o->pendingWidth = width;
      o->pendingHeight = height;
    },
    // close
    [](void* data, xdg_toplevel*) { static_cast<Output*>(data)->client->closed_ = true; },
    // configure_bounds, wm_capabilities (newer versions than the one bound)
#ifdef XDG_TOPLEVEL_CONFIGURE_BOUNDS_SINCE_VERSION
    [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
#endif
#ifdef XDG_TOPLEVEL_WM_CAPABILITIES_SINCE_VERSION
    [](void*, xdg_toplevel*, wl_array*) {},
#endif
};

const wl_buffer_listener WaylandClient::bufferListener = {
    [](void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }};

const wl_seat_listener WaylandClient::seatListener = {
    // capabilities
    [](void* data, wl_seat* seat, std::uint32_t caps) {
      auto* c = static_cast<WaylandClient*>(data);
      if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !c->keyboard_) {
        c->keyboard_ = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(c->keyboard_, &keyboardListener, c);
      } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && c->keyboard_) {
        wl_keyboard_destroy(c->keyboard_);
        c->keyboard_ = nullptr;
      }
      if ((caps & WL_SEAT_CAPABILITY_POINTER) && !c->pointer_) {
        c->pointer_ = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(c->pointer_, &pointerListener, c);
      } else if (!(caps & WL_SEAT_CAPABILITY_POINTER) && c->pointer_) {
        wl_pointer_destroy(c->pointer_);
        c->pointer_ = nullptr;
      }
    },
    // name
    [](void*, wl_seat*, const char*) {},
};

const wl_keyboard_listener WaylandClient::keyboardListener = {
    // keymap
    [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
      auto* c = static_cast<WaylandClient*>(data);
      if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) c->keymap(fd, size);
      ::close(fd);
    },
    // enter
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    // leave
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    // key
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t code, std::uint32_t state) {
      static_cast<WaylandClient*>(data)->key(code, state == WL_KEYBOARD_KEY_STATE_PRESSED);
    },
    // modifiers
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
       std::uint32_t group) {
      auto* c = static_cast<WaylandClient*>(data);
      c->mods_ = {depressed, latched, locked, group};
      c->modsKnown_ = true;
      if (c->xkbState_) xkb_state_update_mask(c->xkbState_, depressed, latched, locked, 0, 0, group);
    },
    // repeat_info
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const wl_pointer_listener WaylandClient::pointerListener = {
    // enter: no cursor over the saver's windows
    [](void*, wl_pointer* pointer, std::uint32_t serial, wl_surface*, wl_fixed_t, wl_fixed_t) {
      wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
    },
    [](void*, wl_pointer*, std::uint32_t, wl_surface*) {},
    [](void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
    [](void*, wl_pointer*) {},
    [](void*, wl_pointer*, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    // axis_discrete (version 5)
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
#if VW_WAYLAND_AT_LEAST(1, 21)
    // axis_value120 (version 8)
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
#endif
#if VW_WAYLAND_AT_LEAST(1, 22)
    // axis_relative_direction (version 9)
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
#endif
};

void WaylandClient::global(void* data, wl_registry* registry, std::uint32_t name, const char* iface,
                           std::uint32_t version) {
  auto* c = static_cast<WaylandClient*>(data);
  const std::string_view i = iface;
  if (i == wl_compositor_interface.name) {
    c->compositor_ = bindGlobal<wl_compositor>(registry, name, &wl_compositor_interface, version, 4);
  } else if (i == wl_shm_interface.name) {
    c->shm_ = bindGlobal<wl_shm>(registry, name, &wl_shm_interface, version, 1);
  } else if (i == xdg_wm_base_interface.name) {
    c->wmBase_ = bindGlobal<xdg_wm_base>(registry, name, &xdg_wm_base_interface, version, 1);
    xdg_wm_base_add_listener(c->wmBase_, &wmBaseListener, c);
  } else if (i == wl_seat_interface.name && !c->seat_) {
    c->seat_ = bindGlobal<wl_seat>(registry, name, &wl_seat_interface, version, 5);
    c->seatName_ = name;
    wl_seat_add_listener(c->seat_, &seatListener, c);
  } else if (i == wl_output_interface.name) {
    auto o = std::make_unique<Output>();
    o->client = c;
    o->name = name;
    o->output = bindGlobal<wl_output>(registry, name, &wl_output_interface, version, 3);
    wl_output_add_listener(o->output, &outputListener, o.get());
    c->outputs_.push_back(std::move(o));
  }
}

void WaylandClient::globalRemove(void* data, wl_registry*, std::uint32_t name) {
  auto* c = static_cast<WaylandClient*>(data);
  // An output unplugged: its window goes with it.
  const auto it = std::find_if(c->outputs_.begin(), c->outputs_.end(), [&](const auto& o) { return o->name == name; });
  if (it == c->outputs_.end()) return;
  c->outputs_.erase(it);
  // The compositor moves what that output showed to the others, and may put
  // it in front of their windows or take their keyboard focus with it (sway
  // does both): every other window is made again, as a new window is shown
  // in front and given the focus.
  for (auto& o : c->outputs_) o->dropWindow();
  c->outputsChanged_ = true;
}

// --- the client ------------------------------------------------------------------

void WaylandClient::Output::dropWindow() {
  if (toplevel) xdg_toplevel_destroy(toplevel);
  if (xdgSurface) xdg_surface_destroy(xdgSurface);
  if (surface) wl_surface_destroy(surface);
  buffers.clear();
  toplevel = nullptr;
  xdgSurface = nullptr;
  surface = nullptr;
  width = height = pendingWidth = pendingHeight = 0;
  configured = false;
  needsDraw = true;
  shown.clear();
  shownArgb = {};
  shownWidth = shownHeight = 0;
}

WaylandClient::Output::~Output() {
  dropWindow();
  if (output) {
    if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
      wl_output_release(output);
    } else {
      wl_output_destroy(output);
    }
  }
}

WaylandClient::~WaylandClient() { disconnect(); }

void WaylandClient::disconnect() {
  outputs_.clear();
  if (xkbState_) xkb_state_unref(xkbState_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (xkb_) xkb_context_unref(xkb_);
  if (keyboard_) wl_keyboard_destroy(keyboard_);
  if (pointer_) wl_pointer_destroy(pointer_);
  if (seat_) wl_seat_destroy(seat_);
  if (wmBase_) xdg_wm_base_destroy(wmBase_);
  if (shm_) wl_shm_destroy(shm_);
  if (compositor_) wl_compositor_destroy(compositor_);
  if (registry_) wl_registry_destroy(registry_);
  xkbState_ = nullptr;
  keymap_ = nullptr;
  xkb_ = nullptr;
  keyboard_ = nullptr;
  pointer_ = nullptr;
  seat_ = nullptr;
  wmBase_ = nullptr;
  shm_ = nullptr;
  compositor_ = nullptr;
  registry_ = nullptr;
  if (display_) {
    wl_display_flush(display_);
    wl_display_disconnect(display_);
  }
  display_ = nullptr;
}

bool WaylandClient::connect() {
  display_ = wl_display_connect(nullptr);
  if (!display_) return false;
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &registryListener, this);
  // The globals, then what they tell at once: the outputs' modes and scales,
  // the seat's devices.
  if (wl_display_roundtrip(display_) < 0) return false;
  if (!compositor_ || !shm_ || !wmBase_) return false;
  if (wl_display_roundtrip(display_) < 0) return false;
  windowsWanted_ = true;
  followOutputs();
  if (std::none_of(outputs_.begin(), outputs_.end(), [](const auto& o) { return o->surface != nullptr; })) return false;
  // The windows' first configure, and (once they are shown) the keyboard's
  // focus with the lock keys' state.
  if (wl_display_roundtrip(display_) < 0) return false;
  // Black until the first frame: what mode 12 shows as it begins.
  static const std::vector<std::uint8_t> black(screenWidth * screenHeight, 0);
  core::Frame blank;
  blank.surface = black.data();
  for (auto& o : outputs_) {
    if (o->configured) drawOutput(*o, blank);
  }
  if (wl_display_roundtrip(display_) < 0) return false;
  return true;
}

void WaylandClient::followOutputs() {
  outputsChanged_ = false;
  if (!windowsWanted_) return;
  for (auto& o : outputs_) {
    if (o->described && !o->surface) addWindow(*o);
  }
}

void WaylandClient::addWindow(Output& o) {
  o.surface = wl_compositor_create_surface(compositor_);
  o.xdgSurface = xdg_wm_base_get_xdg_surface(wmBase_, o.surface);
  xdg_surface_add_listener(o.xdgSurface, &xdgSurfaceListener, &o);
  o.toplevel = xdg_surface_get_toplevel(o.xdgSurface);
  xdg_toplevel_add_listener(o.toplevel, &toplevelListener, &o);
  xdg_toplevel_set_title(o.toplevel, "Voltwing");
  xdg_toplevel_set_app_id(o.toplevel, "voltwing");
  xdg_toplevel_set_fullscreen(o.toplevel, o.output);
  // The picture at the output's real pixels.
  o.bufferScale = o.scale;
  wl_surface_set_buffer_scale(o.surface, o.bufferScale);
  wl_surface_commit(o.surface);
}

Buffer* WaylandClient::freeBuffer(Output& o, int width, int height) {
  // Buffers of an old size are of no more use.
  o.buffers.erase(std::remove_if(o.buffers.begin(), o.buffers.end(),
                                 [&](const auto& b) { return !b->busy && (b->width != width || b->height != height); }),
                  o.buffers.end());
  for (auto& b : o.buffers)
    if (!b->busy && b->width == width && b->height == height) return b.get();
  if (o.buffers.size() >= 3) return nullptr;  // the compositor holds them all: the next present
  auto b = std::make_unique<Buffer>();
  const int stride = width * 4;
  b->bytes = static_cast<std::size_t>(stride) * height;
  const int fd = memfd_create("voltwing", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(b->bytes)) != 0) {
    ::close(fd);
    return nullptr;
  }
  void* mem = mmap(nullptr, b->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mem == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  b->pixels = static_cast<std::uint32_t*>(mem);
  wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(b->bytes));
  b->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  ::close(fd);
  b->width = width;
  b->height = height;
  wl_buffer_add_listener(b->buffer, &bufferListener, b.get());
  o.buffers.push_back(std::move(b));
  return o.buffers.back().get();
}

// One frame of the picture on one output, into a buffer the compositor is
// not reading: that buffer is brought up to date from what it showed itself.
bool WaylandClient::drawOutput(Output& o, const core::Frame& d) {
  if (!o.configured || !o.surface) return false;
  int lw = o.width, lh = o.height;
  if (lw <= 0 || lh <= 0) {
    // No size from the compositor: the output's mode.
    lw = o.modeWidth / std::max(1, o.scale);
    lh = o.modeHeight / std::max(1, o.scale);
  }
  if (lw <= 0 || lh <= 0) return false;
  if (o.bufferScale != o.scale) {
    o.bufferScale = o.scale;
    wl_surface_set_buffer_scale(o.surface, o.bufferScale);
  }
  const int w = lw * o.bufferScale, h = lh * o.bufferScale;
  Buffer* b = freeBuffer(o, w, h);
  if (!b) return false;
  // The compositor shows the buffer committed last; what differs from it is
  // the damage, besides what this buffer itself had to catch up on.
  const bool sameSize = o.shownWidth == w && o.shownHeight == h;
  const Region since = sameSize ? changedRegion(o.shown.data(), d.surface) : Region{0, 0, w, h};
  if (sameSize && since.empty() && b->painter.shows(d.surface, d.palette, w, h)) {
    o.needsDraw = false;
    return false;
  }
  const Region painted = b->painter.paint(d.surface, d.palette, b->pixels, w, h, w, false);
  Region damage = sameSize ? b->painter.placed(since) : since;
  if (!painted.empty()) {
    damage = damage.empty() ? painted
                            : Region{std::min(damage.x0, painted.x0), std::min(damage.y0, painted.y0),
                                     std::max(damage.x1, painted.x1), std::max(damage.y1, painted.y1)};
  }
  const auto argb = paletteArgb(d.palette);
  if (damage.empty() && o.shownArgb == argb) {
    o.needsDraw = false;
    return false;
  }
  if (o.shownArgb != argb) damage = {0, 0, w, h};
  wl_surface_attach(o.surface, b->buffer, 0, 0);
  wl_surface_damage_buffer(o.surface, damage.x0, damage.y0, damage.x1 - damage.x0, damage.y1 - damage.y0);
  wl_surface_commit(o.surface);
  o.shown.assign(d.surface, d.surface + screenWidth * screenHeight);
  o.shownArgb = argb;
  o.shownWidth = w;
  o.shownHeight = h;
  b->busy = true;
  o.needsDraw = false;
  return true;
}

bool WaylandClient::present(const core::Frame& frame) {
  if (!display_) return false;
  if (!frame.changed.empty()) {
    for (auto& o : outputs_) o->needsDraw = true;
  }
  bool drew = false;
  for (auto& o : outputs_) {
    if (o->needsDraw) drew |= drawOutput(*o, frame);
  }
  if (drew) wl_display_flush(display_);
  return drew;
}

void WaylandClient::keymap(int fd, std::uint32_t size) {
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return;
  if (!xkb_) xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* km = xkb_ ? xkb_keymap_new_from_buffer(xkb_, static_cast<const char*>(map), size - 1,
                                                     XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
                        : nullptr;
  munmap(map, size);
  if (!km) return;
  if (xkbState_) xkb_state_unref(xkbState_);
  if (keymap_) xkb_keymap_unref(keymap_);
  keymap_ = km;
  xkbState_ = xkb_state_new(keymap_);
  // A compositor may send the modifiers before the keymap they belong to.
  if (xkbState_ && modsKnown_) xkb_state_update_mask(xkbState_, mods_[0], mods_[1], mods_[2], 0, 0, mods_[3]);
}

bool WaylandClient::locks(bool& num, bool& caps, bool& scroll) const {
  if (!xkbState_ || !modsKnown_) return false;
  auto lit = [this](const char* led) { return xkb_state_led_name_is_active(xkbState_, led) > 0; };
  num = lit(XKB_LED_NAME_NUM);
  caps = lit(XKB_LED_NAME_CAPS);
  scroll = lit(XKB_LED_NAME_SCROLL);
  return true;
}

// The PC key of a Wayland key: by its place on the keyboard (its code), as on
// X11, except for the keys that mean the same on every layout, which go by
// their symbol. A keyboard of the compositor's own making (a virtual one, as
// for typing tools or remote desktops) numbers its keys freely; its Pause is
// still the Pause.
void WaylandClient::key(std::uint32_t code, bool pressed) {
  unsigned place = 0;
  if (xkbState_) place = keys::evdevOfKeysym(xkb_state_key_get_one_sym(xkbState_, code + 8));
  if (place == 0) place = code;
  switch (place) {
    case KEY_LEFTCTRL: ctrlLeft_ = pressed; break;
    case KEY_RIGHTCTRL: ctrlRight_ = pressed; break;
    case KEY_LEFTALT: altLeft_ = pressed; break;
    case KEY_RIGHTALT: altRight_ = pressed; break;
    default: break;
  }
  auto held = [this](const char* mod) {
    return xkbState_ && xkb_state_mod_name_is_active(xkbState_, mod, XKB_STATE_MODS_EFFECTIVE) > 0;
  };
  const bool ctrl = ctrlLeft_ || ctrlRight_ || held(XKB_MOD_NAME_CTRL);
  const bool alt = altLeft_ || altRight_ || held(XKB_MOD_NAME_ALT);
  const auto event = mapper_.map(place, pressed, ctrl, alt);
  if (event) keys_.push_back({*event, core::monotonicNanos()});
}

void WaylandClient::lost() {
  lost_ = std::string("the connection to the Wayland display was lost (") +
          std::strerror(wl_display_get_error(display_)) + ")";
  disconnect();
}

void WaylandClient::dispatch(bool read, int timeoutMs) {
  if (!display_) return;
  if (!read) {
    if (wl_display_dispatch_pending(display_) < 0) return lost();
    return afterDispatch();
  }
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return lost();
  }
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display_);
    return lost();
  }
  // A signal (SIGTERM, say) ends the wait too: the core acts on it.
  const int signals = core::signalWakeFd();
  pollfd p[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {signals, POLLIN, 0}};
  const int ready = poll(p, signals >= 0 ? 2 : 1, std::max(0, timeoutMs));
  if (ready > 0 && signals >= 0 && p[1].revents != 0) core::takeSignalWakes();
  if (ready > 0 && (p[0].revents & POLLIN)) {
    if (wl_display_read_events(display_) < 0) return lost();
  } else {
    wl_display_cancel_read(display_);
    if (ready > 0 && (p[0].revents & (POLLERR | POLLHUP))) return lost();
  }
  if (wl_display_dispatch_pending(display_) < 0) return lost();
  afterDispatch();
}

void WaylandClient::afterDispatch() {
  if (outputsChanged_) followOutputs();
}

void WaylandClient::take(core::Happenings& out) {
  out.keys.insert(out.keys.end(), keys_.begin(), keys_.end());
  keys_.clear();
  out.windowClosed |= closed_;
  closed_ = false;
  if (!lost_.empty()) out.displayLost = lost_;
  lost_.clear();
}

// ---------------------------------------------------------------------------

WaylandBackend::WaylandBackend(std::unique_ptr<WaylandClient> client) : client_(std::move(client)) {}
WaylandBackend::~WaylandBackend() = default;

std::unique_ptr<WaylandBackend> WaylandBackend::open() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* handed = std::getenv("XSCREENSAVER_WINDOW");
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (!(wayland && *wayland) || (handed && *handed) || (driver && std::string_view(driver) != "wayland"))
    return nullptr;
  auto client = std::make_unique<WaylandClient>();
  if (!client->connect()) return nullptr;
  auto backend = std::unique_ptr<WaylandBackend>(new WaylandBackend(std::move(client)));
  core::LockStates locks;
  if (backend->client_->locks(locks.num, locks.caps, locks.scroll)) backend->locks_ = locks;
  return backend;
}

bool WaylandBackend::present(const core::Frame& frame) { return client_->present(frame); }

void WaylandBackend::pump(bool gather, core::Happenings& out) {
  client_->dispatch(gather, 0);
  client_->take(out);
}

bool WaylandBackend::wait(int timeoutMs) {
  client_->dispatch(true, timeoutMs);
  return true;
}

// The client object stays: this may run from inside its own key handling.
void WaylandBackend::close() { client_->disconnect(); }

}  // namespace vw::window
