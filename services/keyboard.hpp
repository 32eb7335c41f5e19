#pragma once
// The PC keyboard as the program's key poll sees it: shift and lock flags, the
// translation of scan codes into character/scan-code pairs, and the 15-key
// keyboard buffer read with the enhanced (101/102-key) functions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "services/scancode.hpp"

namespace vw {

struct ShiftFlags {
  bool rightShift = false;
  bool leftShift = false;
  bool ctrl = false;
  bool alt = false;
  bool scrollLock = false;
  bool numLock = false;
  bool capsLock = false;
  bool insert = false;
};

// One buffer entry: character code (0 for extended keys, 224 for the grey keys)
// and scan code (0 for characters typed as Alt + keypad digits).
struct BiosKey {
  std::uint8_t ascii = 0;
  std::uint8_t scan = 0;
};

struct KeyboardState {
  ShiftFlags flags;
  // Ring of 16 slots holding at most 15 keys, as the PC's buffer does.
  std::array<BiosKey, 16> ring{};
  std::uint8_t head = 0;
  std::uint8_t tail = 0;
  // Alt + keypad digits being typed: the code so far, and whether any digit came.
  std::uint16_t altCode = 0;
  bool altDigits = false;
  // Keys held down that the flags above merge (left and right Ctrl and Alt) or
  // that must not act again while they repeat (the lock keys and Ins).
  struct Held {
    bool leftCtrl = false;
    bool rightCtrl = false;
    bool leftAlt = false;
    bool rightAlt = false;
    bool capsLock = false;
    bool numLock = false;
    bool scrollLock = false;
    bool insert = false;
  } held;
};

KeyboardState& keyboardState();
void resetKeyboard();

// Lock states as the real keyboard has them at start (the simulated one starts
// with every lock off).
void setLockStates(bool numLock, bool capsLock, bool scrollLock);

// A key event that the line check passed on to the system.
void keyboardEvent(ScanEvent event);

bool keyWaiting();
std::optional<BiosKey> readKey();  // enhanced read; empty when none waits
void flushKeyboard();
std::size_t keysWaiting();

// The key poll's reading of one buffer entry: the string that the program's key
// check returns. Empty for the keys that are taken but give nothing.
std::string keyString(BiosKey key);

}  // namespace vw
