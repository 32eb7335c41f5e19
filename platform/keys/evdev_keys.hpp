#pragma once
// Linux input key codes (evdev: what Wayland keyboards send, and X11's key
// codes less 8) as the PC keyboard's set-1 scan codes, by the key's place.
// Codes 1 to 88 are the PC's own codes; the grey keys (E0 in front: the
// cursor and editing block, keypad Enter and /, right Ctrl, right Alt, the
// Windows and menu keys) and the Japanese and Brazilian extras have codes of
// their own.
//
// Two keys send different codes with modifiers, as on a PC:
// - Pause: E1 45 (folded from E1 1D 45; the release E1 C5 when the key comes
//   up); with a Ctrl held it is Break, E0 46 / E0 C6.
// - Print Screen: E0 37 / E0 B7; with an Alt held it is SysRq, 54 / D4.
// A key whose press chose one of the forms is released in that same form.
#include <optional>

#include "services/scancode.hpp"

namespace vw::keys {

// The make code of a key whose code does not depend on the modifiers; empty
// for Pause, Print Screen and keys a PC keyboard does not have.
std::optional<ScanEvent> plainMakeOfEvdev(unsigned code);

class EvdevMapper {
 public:
  // The event for one key press or release; empty for keys a PC keyboard
  // does not have.
  std::optional<ScanEvent> map(unsigned code, bool pressed, bool ctrlHeld, bool altHeld);

 private:
  ScanEvent pauseMake_{prefixPause, scan::numLock};
  ScanEvent printMake_{prefixGrey, 0x37};
};

}  // namespace vw::keys
