#pragma once
// The browser's keys (KeyboardEvent.code: the physical key, whatever the
// layout) turned into what a PC keyboard sends for the same key: a set-1 scan
// code, bit 7 set on release, E0 in front of the grey keys.
//
// As on a PC, two keys send other codes with modifiers: Pause is E1 45 (its
// release E1 C5), with a Ctrl held Break, E0 46 / E0 C6; Print Screen is
// E0 37 / E0 B7, with an Alt held SysRq, 54 / D4. A key whose press chose one
// of the forms is released in that same form.
#include <optional>
#include <string_view>

#include "services/scancode.hpp"

namespace vw::web {

class KeyMapper {
 public:
  // The event for one key press or release; empty for keys a PC keyboard does
  // not have.
  std::optional<ScanEvent> map(std::string_view code, bool pressed, bool ctrlHeld, bool altHeld);

 private:
  ScanEvent pauseMake_{prefixPause, scan::numLock};
  ScanEvent printMake_{prefixGrey, 0x37};
};

// The make code of a key whose code does not depend on the modifiers; empty
// for Pause, Print Screen and keys a PC keyboard does not have.
std::optional<ScanEvent> plainMake(std::string_view code);

}  // namespace vw::web
