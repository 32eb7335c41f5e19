#pragma once
// A key by its place on the keyboard, as Linux numbers it (the evdev code;
// an X server's key code is that plus 8), turned into what a PC keyboard
// sends for the same key: a set-1 scan code, bit 7 set on release, with E0 in
// front of the grey keys (the cursor and editing block, keypad Enter and /,
// right Ctrl, right Alt, the Windows and menu keys). Codes 1 to 88 are the
// PC's own codes already.
//
// Two keys send different codes with modifiers, as on a PC:
// - Pause: E1 45 (folded from E1 1D 45; the release E1 C5 is sent when the
//   key comes up); with a Ctrl held it is Break, E0 46 / E0 C6.
// - Print Screen: E0 37 / E0 B7; with an Alt held it is SysRq, 54 / D4.
// A key whose press chose one of the forms is released in that same form.
#include <optional>

#include "platform/platform.hpp"

namespace vw::keys {

// The make code of a key whose code does not depend on the modifiers; empty
// for Pause, Print Screen and keys a PC keyboard does not have.
std::optional<ScanEvent> plainMakeOfEvdev(unsigned code);

// The keys that mean the same on every layout, by their keysym (the X11 and
// XKB symbol number): the evdev code of the PC key; 0 for the others
// (letters, digits, signs, which go by their place). A keyboard that numbers
// its keys freely (a virtual one, or an X server's spare codes that a typing
// tool fills in) still gives its F1 or Pause this way.
unsigned evdevOfKeysym(unsigned keysym);

class PcKeyboard {
 public:
  // The event for one press or release; empty for keys a PC keyboard does
  // not have.
  std::optional<ScanEvent> map(unsigned evdevCode, bool pressed, bool ctrlHeld, bool altHeld);

 private:
  ScanEvent pauseMake_{prefixPause, 0x45};
  ScanEvent printMake_{prefixGrey, 0x37};
};

}  // namespace vw::keys
