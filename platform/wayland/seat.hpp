#pragma once
// The seat: its keyboard, whose Linux key codes become the PC keyboard's scan
// codes by their place (the keys that mean the same on every layout by their
// symbol), and the lock keys as the compositor reports them; its pointer,
// which shows no cursor over the windows.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/core/display_backend.hpp"
#include "platform/keys/pc_keyboard.hpp"

namespace vw::wayland {

class Seat {
 public:
  explicit Seat(wl_seat* seat);
  ~Seat();
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;

  // The lock keys as the compositor reported them; empty when it did not.
  std::optional<core::LockStates> locks() const;
  // The keys read since the last call.
  std::vector<core::TimedScan> takeKeys();

 private:
  static const wl_seat_listener seatListener;
  static const wl_keyboard_listener keyboardListener;
  static const wl_pointer_listener pointerListener;

  void keymap(int fd, std::uint32_t size);
  void key(std::uint32_t code, bool pressed);

  wl_seat* seat_;
  wl_keyboard* keyboard_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* xkbState_ = nullptr;
  std::array<std::uint32_t, 4> mods_{};  // depressed, latched, locked, group
  bool modsKnown_ = false;
  bool ctrlLeft_ = false, ctrlRight_ = false, altLeft_ = false, altRight_ = false;
  keys::PcKeyboard mapper_;
  std::vector<core::TimedScan> keys_;
};

}  // namespace vw::wayland
