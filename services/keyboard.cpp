#include "services/keyboard.hpp"

#include <cstddef>

namespace vw {

namespace {

KeyboardState state;

// A buffer entry written as the BIOS tables write it: scan code in the high
// byte, character code in the low byte; 0 where the BIOS puts nothing.
using Entry = std::uint16_t;
constexpr Entry nothing = 0;

constexpr Entry entry(std::uint8_t scanCode, std::uint8_t ascii) { return static_cast<Entry>(scanCode << 8 | ascii); }

struct Forms {
  Entry normal = nothing;
  Entry shift = nothing;
  Entry ctrl = nothing;
  Entry alt = nothing;
  bool letter = false;  // Caps Lock swaps normal and shift
};

constexpr std::size_t mainKeyCount = 0x59;  // up to F12

constexpr std::array<Forms, mainKeyCount> mainForms = [] {
  std::array<Forms, mainKeyCount> t{};
  auto row = [&t](std::uint8_t code, Entry normal, Entry shift, Entry ctrl, Entry alt) {
    t[code] = {normal, shift, ctrl, alt, false};
  };
  row(0x01, 0x011B, 0x011B, 0x011B, 0x0100);   // Esc
  row(0x02, 0x0231, 0x0221, nothing, 0x7800);  // 1 !
  row(0x03, 0x0332, 0x0340, 0x0300, 0x7900);   // 2 @
  row(0x04, 0x0433, 0x0423, nothing, 0x7A00);  // 3 #
  row(0x05, 0x0534, 0x0524, nothing, 0x7B00);  // 4 $
  row(0x06, 0x0635, 0x0625, nothing, 0x7C00);  // 5 %
  row(0x07, 0x0736, 0x075E, 0x071E, 0x7D00);   // 6 ^
  row(0x08, 0x0837, 0x0826, nothing, 0x7E00);  // 7 &
  row(0x09, 0x0938, 0x092A, nothing, 0x7F00);  // 8 *
  row(0x0A, 0x0A39, 0x0A28, nothing, 0x8000);  // 9 (
  row(0x0B, 0x0B30, 0x0B29, nothing, 0x8100);  // 0 )
  row(0x0C, 0x0C2D, 0x0C5F, 0x0C1F, 0x8200);   // - _
  row(0x0D, 0x0D3D, 0x0D2B, nothing, 0x8300);  // = +
  row(0x0E, 0x0E08, 0x0E08, 0x0E7F, 0x0E00);   // Backspace
  row(0x0F, 0x0F09, 0x0F00, 0x9400, 0xA500);   // Tab
  row(0x1A, 0x1A5B, 0x1A7B, 0x1A1B, 0x1A00);   // [ {
  row(0x1B, 0x1B5D, 0x1B7D, 0x1B1D, 0x1B00);   // ] }
  row(0x1C, 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00);   // Enter
  row(0x27, 0x273B, 0x273A, nothing, 0x2700);  // ; :
  row(0x28, 0x2827, 0x2822, nothing, 0x2800);  // ' "
  row(0x29, 0x2960, 0x297E, nothing, 0x2900);  // ` ~
  row(0x2B, 0x2B5C, 0x2B7C, 0x2B1C, 0x2B00);   // \ |
  row(0x33, 0x332C, 0x333C, nothing, 0x3300);  // , <
  row(0x34, 0x342E, 0x343E, nothing, 0x3400);  // . >
  row(0x35, 0x352F, 0x353F, nothing, 0x3500);  // / ?
  row(0x37, 0x372A, 0x372A, 0x9600, 0x3700);   // keypad *
  row(0x39, 0x3920, 0x3920, 0x3920, 0x3920);   // space
  row(0x4A, 0x4A2D, 0x4A2D, 0x8E00, 0x4A00);   // keypad -
  row(0x4E, 0x4E2B, 0x4E2B, 0x9000, 0x4E00);   // keypad +
  row(0x57, 0x8500, 0x8700, 0x8900, 0x8B00);   // F11
  row(0x58, 0x8600, 0x8800, 0x8A00, 0x8C00);   // F12

  // Letters in their keyboard rows.
  auto letters = [&t](std::uint8_t first, const char* keys) {
    for (std::uint8_t code = first; *keys != '\0'; ++code, ++keys) {
      const auto lower = static_cast<std::uint8_t>(*keys);
      t[code] = {entry(code, lower), entry(code, static_cast<std::uint8_t>(lower - 0x20)),
                 entry(code, static_cast<std::uint8_t>(lower - 0x60)), entry(code, 0), true};
    }
  };
  letters(0x10, "qwertyuiop");
  letters(0x1E, "asdfghjkl");
  letters(0x2C, "zxcvbnm");

  // F1-F10: the shifted, Ctrl and Alt forms are three later runs of ten codes.
  for (std::uint8_t code = 0x3B; code <= 0x44; ++code) {
    t[code] = {entry(code, 0), entry(static_cast<std::uint8_t>(code + 0x19), 0),
               entry(static_cast<std::uint8_t>(code + 0x23), 0), entry(static_cast<std::uint8_t>(code + 0x2D), 0),
               false};
  }
  return t;
}();

// The keypad's cursor/digit keys 47-53 (the - and + keys among them are in
// the main table): the character with Num Lock, and the scan code of the Ctrl
// form; the Alt form of the grey twins is the scan code plus 50h.
constexpr std::uint8_t keypadFirst = 0x47;
constexpr std::uint8_t keypadLast = 0x53;
constexpr char keypadChars[] = "789-456+1230.";
constexpr std::array<std::uint8_t, 13> keypadCtrl = {0x77, 0x8D, 0x84, 0x8E, 0x73, 0x8F, 0x74,
                                                     0x90, 0x75, 0x91, 0x76, 0x92, 0x93};
constexpr std::uint8_t greyAltOffset = 0x50;
constexpr std::uint8_t greyAscii = 0xE0;

bool isKeypadCursorKey(std::uint8_t code) {
  return code >= keypadFirst && code <= keypadLast && code != 0x4A && code != 0x4E;
}

// Keypad digits typed with Alt held: 0-9, not the dot.
int keypadDigit(std::uint8_t code) {
  if (!isKeypadCursorKey(code) || code == 0x53) return -1;
  return keypadChars[code - keypadFirst] - '0';
}

constexpr std::uint8_t scanDelete = 0x53;
constexpr std::uint8_t scanGreyEnter = 0x1C;
constexpr std::uint8_t scanGreySlash = 0x35;
constexpr std::uint8_t scanPrintScreen = 0x37;

void put(BiosKey key) {
  const auto next = static_cast<std::uint8_t>((state.tail + 1) % state.ring.size());
  if (next == state.head) return;  // full: the BIOS beeps and drops the key
  state.ring[state.tail] = key;
  state.tail = next;
}

void putEntry(Entry e) {
  if (e == nothing) return;
  put({static_cast<std::uint8_t>(e & 0xFF), static_cast<std::uint8_t>(e >> 8)});
}

bool shifted() { return state.flags.leftShift || state.flags.rightShift; }

void updateCtrlAlt() {
  state.flags.ctrl = state.held.leftCtrl || state.held.rightCtrl;
  state.flags.alt = state.held.leftAlt || state.held.rightAlt;
}

void endAltCode() {
  if (state.altDigits && state.altCode != 0) put({static_cast<std::uint8_t>(state.altCode), 0});
  state.altCode = 0;
  state.altDigits = false;
}

Entry greyForm(std::uint8_t code) {
  const ShiftFlags& f = state.flags;
  if (code == scanGreyEnter) return f.alt ? 0xA600 : f.ctrl ? 0xE00A : 0xE00D;
  if (code == scanGreySlash) return f.alt ? 0xA400 : f.ctrl ? 0x9500 : 0xE02F;
  if (code == scanPrintScreen) return f.ctrl && !f.alt ? 0x7200 : nothing;  // else a print-out
  if (!isKeypadCursorKey(code) || code == 0x4C) return nothing;
  if (f.alt) return entry(static_cast<std::uint8_t>(code + greyAltOffset), 0);
  if (f.ctrl) return entry(keypadCtrl[code - keypadFirst], greyAscii);
  return entry(code, greyAscii);
}

Entry keypadForm(std::uint8_t code) {
  const ShiftFlags& f = state.flags;
  if (f.alt) return nothing;  // only the digits, handled before, and the dot, which gives nothing
  if (f.ctrl) return entry(keypadCtrl[code - keypadFirst], 0);
  if (f.numLock != shifted()) {
    return entry(code, static_cast<std::uint8_t>(keypadChars[code - keypadFirst]));
  }
  return entry(code, 0);
}

Entry mainForm(std::uint8_t code) {
  if (code >= mainKeyCount) return nothing;
  const Forms& forms = mainForms[code];
  const ShiftFlags& f = state.flags;
  if (f.alt) return forms.alt;
  if (f.ctrl) return forms.ctrl;
  bool upper = shifted();
  if (forms.letter && f.capsLock) upper = !upper;
  return upper ? forms.shift : forms.normal;
}

// A lock key's first press toggles its lock; its repeats do nothing.
bool toggle(bool& lock, bool& down) {
  if (down) return false;
  down = true;
  lock = !lock;
  return true;
}

// The lock keys and Ins, as the BIOS takes them before the other keys. True
// when the press was used up here.
bool lockKeyPress(std::uint8_t code, bool grey) {
  ShiftFlags& f = state.flags;
  if (f.ctrl) return false;  // Ctrl with them is Break, Pause or a Ctrl form
  switch (code) {
    case scan::capsLock:
      if (grey) return false;
      toggle(f.capsLock, state.held.capsLock);
      return true;
    case scan::numLock:
      if (grey) return false;
      toggle(f.numLock, state.held.numLock);
      return true;
    case scan::scrollLock: toggle(f.scrollLock, state.held.scrollLock); return true;
    case scan::insert:
      // With Alt the keypad Ins is a digit; with Num Lock in force it is a 0.
      if (f.alt || (!grey && f.numLock != shifted())) return false;
      if (toggle(f.insert, state.held.insert)) put({grey ? greyAscii : std::uint8_t{0}, scan::insert});
      return true;
    default: return false;
  }
}

void press(std::uint8_t code, bool grey) {
  switch (code) {
    case scan::leftShift:
    case scan::rightShift:
      // The grey keys' own shift codes (E0 2A, E0 36) only keep older
      // programs in step; the BIOS ignores them.
      if (!grey) (code == scan::leftShift ? state.flags.leftShift : state.flags.rightShift) = true;
      return;
    case scan::ctrl:
      (grey ? state.held.rightCtrl : state.held.leftCtrl) = true;
      updateCtrlAlt();
      return;
    case scan::alt:
      (grey ? state.held.rightAlt : state.held.leftAlt) = true;
      updateCtrlAlt();
      return;
    default: break;
  }
  if (lockKeyPress(code, grey)) return;

  const ShiftFlags& f = state.flags;
  if (f.alt) {
    if (f.ctrl && code == scanDelete) return;  // Ctrl+Alt+Del restarts the machine instead
    if (const int digit = grey ? -1 : keypadDigit(code); digit >= 0) {
      state.altCode = static_cast<std::uint16_t>((state.altCode * 10 + digit) % 256);
      state.altDigits = true;
      return;
    }
    // Any other key with Alt abandons a code being typed.
    state.altCode = 0;
    state.altDigits = false;
  } else if (f.ctrl) {
    if (code == scan::scrollLock) {  // Break: the buffer is emptied and a null key left in it
      flushKeyboard();
      put({0, 0});
      return;
    }
    if (code == scan::numLock) return;  // the BIOS's own pause, which the model leaves out
  }
  if (grey) {
    putEntry(greyForm(code));
  } else if (isKeypadCursorKey(code)) {
    putEntry(keypadForm(code));
  } else {
    putEntry(mainForm(code));
  }
}

void release(std::uint8_t code, bool grey) {
  switch (code) {
    case scan::leftShift:
      if (!grey) state.flags.leftShift = false;
      return;
    case scan::rightShift:
      if (!grey) state.flags.rightShift = false;
      return;
    case scan::ctrl:
      (grey ? state.held.rightCtrl : state.held.leftCtrl) = false;
      updateCtrlAlt();
      return;
    case scan::alt:
      (grey ? state.held.rightAlt : state.held.leftAlt) = false;
      updateCtrlAlt();
      endAltCode();
      return;
    case scan::capsLock: state.held.capsLock = false; return;
    case scan::numLock: state.held.numLock = false; return;
    case scan::scrollLock: state.held.scrollLock = false; return;
    case scan::insert: state.held.insert = false; return;
    default: return;
  }
}

// Extended keys that the program's key check reports; the others it takes
// from the buffer and drops.
bool reportedScan(std::uint8_t code) {
  return code == 0x03 || (code >= 0x0F && code <= 0x19) || (code >= 0x1E && code <= 0x26) ||
         (code >= 0x2C && code <= 0x32) || (code >= 0x3B && code <= 0x44) || (code >= 0x47 && code <= 0x49) ||
         code == 0x4B || code == 0x4D || (code >= 0x4F && code <= 0x8C);
}

}  // namespace

KeyboardState& keyboardState() { return state; }

void resetKeyboard() { state = KeyboardState{}; }

void setLockStates(bool numLock, bool capsLock, bool scrollLock) {
  state.flags.numLock = numLock;
  state.flags.capsLock = capsLock;
  state.flags.scrollLock = scrollLock;
}

void keyboardEvent(ScanEvent event) {
  if (event.prefix != prefixNone && event.prefix != prefixGrey) return;  // Pause: the hook's
  const bool grey = event.prefix == prefixGrey;
  if (event.released()) {
    release(event.key(), grey);
  } else {
    press(event.key(), grey);
  }
}

bool keyWaiting() { return state.head != state.tail; }

std::optional<BiosKey> readKey() {
  if (!keyWaiting()) return std::nullopt;
  const BiosKey key = state.ring[state.head];
  state.head = static_cast<std::uint8_t>((state.head + 1) % state.ring.size());
  return key;
}

void flushKeyboard() { state.head = state.tail; }

std::size_t keysWaiting() { return (state.tail + state.ring.size() - state.head) % state.ring.size(); }

std::string keyString(BiosKey key) {
  if (key.ascii == 0 || (key.ascii == greyAscii && key.scan != 0)) {
    if (!reportedScan(key.scan)) return {};
    return std::string{'\0', static_cast<char>(key.scan)};
  }
  // Characters typed as Alt + keypad digits that the key check drops.
  if (key.scan == 0 && (key.ascii == 253 || key.ascii == 224 || key.ascii == 240)) return {};
  return std::string(1, static_cast<char>(key.ascii));
}

}  // namespace vw
