#pragma once
// SDL's keys (USB usage codes, independent of the keyboard layout) turned into
// what a PC keyboard sends for the same physical key: a set-1 scan code, bit 7
// set on release, with E0 in front of the grey keys (the cursor and editing
// block, keypad Enter and /, right Ctrl, right Alt, the Windows keys).
//
// Two keys send different codes with modifiers, as on a PC:
// - Pause: E1 45 (folded from E1 1D 45; the release E1 C5 is sent when SDL
//   reports the key up); with a Ctrl held it is Break, E0 46 / E0 C6.
// - Print Screen: E0 37 / E0 B7; with an Alt held it is SysRq, 54 / D4.
// A key whose press chose one of the forms is released in that same form.
#include <SDL2/SDL_scancode.h>

#include <optional>

#include "platform/platform.hpp"

namespace vw::window {

class ScanMapper {
 public:
  // The event for one SDL key press or release; empty for keys a PC keyboard
  // does not have.
  std::optional<ScanEvent> map(SDL_Scancode key, bool pressed, bool ctrlHeld, bool altHeld);

 private:
  ScanEvent pauseMake_{prefixPause, 0x45};
  ScanEvent printMake_{prefixGrey, 0x37};
};

// The make code of a key whose code does not depend on the modifiers; empty
// for Pause, Print Screen and keys a PC keyboard does not have.
std::optional<ScanEvent> plainMake(SDL_Scancode key);

}  // namespace vw::window
