#include "platform/wayland/seat.hpp"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>

#include "platform/core/process.hpp"
#include "platform/wayland/globals.hpp"

namespace vw::wayland {

const wl_seat_listener Seat::seatListener = {
    // capabilities
    [](void* data, wl_seat* seat, std::uint32_t caps) {
      auto* s = static_cast<Seat*>(data);
      if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !s->keyboard_) {
        s->keyboard_ = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(s->keyboard_, &keyboardListener, s);
      } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && s->keyboard_) {
        wl_keyboard_destroy(s->keyboard_);
        s->keyboard_ = nullptr;
      }
      if ((caps & WL_SEAT_CAPABILITY_POINTER) && !s->pointer_) {
        s->pointer_ = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(s->pointer_, &pointerListener, s);
      } else if (!(caps & WL_SEAT_CAPABILITY_POINTER) && s->pointer_) {
        wl_pointer_destroy(s->pointer_);
        s->pointer_ = nullptr;
      }
    },
    // name
    [](void*, wl_seat*, const char*) {},
};

const wl_keyboard_listener Seat::keyboardListener = {
    // keymap
    [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
      auto* s = static_cast<Seat*>(data);
      if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) s->keymap(fd, size);
      ::close(fd);
    },
    // enter
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    // leave
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    // key
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t code, std::uint32_t state) {
      static_cast<Seat*>(data)->key(code, state == WL_KEYBOARD_KEY_STATE_PRESSED);
    },
    // modifiers
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
       std::uint32_t group) {
      auto* s = static_cast<Seat*>(data);
      s->mods_ = {depressed, latched, locked, group};
      s->modsKnown_ = true;
      if (s->xkbState_) xkb_state_update_mask(s->xkbState_, depressed, latched, locked, 0, 0, group);
    },
    // repeat_info: repeats are the PC keyboard's business
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const wl_pointer_listener Seat::pointerListener = {
    // enter: no cursor over the windows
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
#if VW_WAYLAND_AT_LEAST(1, 24)
    // warp (version 11)
    [](void*, wl_pointer*, wl_fixed_t, wl_fixed_t) {},
#endif
};

Seat::Seat(wl_seat* seat) : seat_(seat) { wl_seat_add_listener(seat_, &seatListener, this); }

Seat::~Seat() {
  if (xkbState_) xkb_state_unref(xkbState_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (xkb_) xkb_context_unref(xkb_);
  if (keyboard_) wl_keyboard_destroy(keyboard_);
  if (pointer_) wl_pointer_destroy(pointer_);
  wl_seat_destroy(seat_);
}

void Seat::keymap(int fd, std::uint32_t size) {
  if (size == 0) return;
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return;
  if (!xkb_) {
    xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // xkbcommon reports a keymap's faults on standard error; a keymap it
    // cannot take leaves the keys by their place.
    if (xkb_) xkb_context_set_log_fn(xkb_, [](xkb_context*, xkb_log_level, const char*, va_list) {});
  }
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

std::optional<core::LockStates> Seat::locks() const {
  if (!xkbState_ || !modsKnown_) return std::nullopt;
  auto lit = [this](const char* led) { return xkb_state_led_name_is_active(xkbState_, led) > 0; };
  return core::LockStates{lit(XKB_LED_NAME_NUM), lit(XKB_LED_NAME_CAPS), lit(XKB_LED_NAME_SCROLL)};
}

std::vector<core::TimedScan> Seat::takeKeys() {
  std::vector<core::TimedScan> keys;
  keys.swap(keys_);
  return keys;
}

// The PC key of a Wayland key: by its place on the keyboard (its code), as on
// X11, except for the keys that mean the same on every layout, which go by
// their symbol. A keyboard of the compositor's own making (a virtual one, as
// for typing tools or remote desktops) numbers its keys freely; its Pause is
// still the Pause.
void Seat::key(std::uint32_t code, bool pressed) {
  if (xkbState_) {
    if (const unsigned bySymbol = keys::evdevOfKeysym(xkb_state_key_get_one_sym(xkbState_, code + 8))) code = bySymbol;
  }
  switch (code) {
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
  if (const auto event = mapper_.map(code, pressed, ctrl, alt)) keys_.push_back({*event, core::monotonicNanos()});
}

}  // namespace vw::wayland
