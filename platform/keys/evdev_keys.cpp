/*
 * Turns one evdev key press or release into a set-1 scan-code event. plainMakeOfEvdev() is a
 * stateless lookup of the make code; EvdevMapper::map() derives the release from it and handles
 * the two keys whose code depends on modifiers, keeping the form chosen at the press in its
 * members.
 */
#include "platform/keys/evdev_keys.hpp"

#include <linux/input-event-codes.h>

#include <cstdint>

namespace vw::keys {

namespace {

ScanEvent released(ScanEvent make) { return {make.prefix, static_cast<std::uint8_t>(make.code | releaseBit)}; }

std::optional<ScanEvent> grey(std::uint8_t code) { return ScanEvent{prefixGrey, code}; }

}  // namespace

// In both ranges the evdev number is the scan code itself: KEY_F11 is 87, which is 0x57. Pause and
// Print Screen reach the default and come back empty.
std::optional<ScanEvent> plainMakeOfEvdev(unsigned code) {
  // 84 is no key; 85 (Zenkaku/Hankaku) has no set-1 code.
  if ((code >= KEY_ESC && code <= KEY_KPDOT) || (code >= KEY_102ND && code <= KEY_F12))
    return ScanEvent{prefixNone, static_cast<std::uint8_t>(code)};
  switch (code) {
    case KEY_RO: return ScanEvent{prefixNone, 0x73};
    case KEY_KATAKANAHIRAGANA: return ScanEvent{prefixNone, 0x70};
    case KEY_YEN: return ScanEvent{prefixNone, 0x7D};
    case KEY_HENKAN: return ScanEvent{prefixNone, 0x79};
    case KEY_MUHENKAN: return ScanEvent{prefixNone, 0x7B};
    case KEY_KPJPCOMMA: return ScanEvent{prefixNone, 0x7E};
    case KEY_KPENTER: return grey(0x1C);
    case KEY_RIGHTCTRL: return grey(0x1D);
    case KEY_KPSLASH: return grey(0x35);
    case KEY_RIGHTALT: return grey(0x38);
    case KEY_HOME: return grey(0x47);
    case KEY_UP: return grey(0x48);
    case KEY_PAGEUP: return grey(0x49);
    case KEY_LEFT: return grey(0x4B);
    case KEY_RIGHT: return grey(0x4D);
    case KEY_END: return grey(0x4F);
    case KEY_DOWN: return grey(0x50);
    case KEY_PAGEDOWN: return grey(0x51);
    case KEY_INSERT: return grey(0x52);
    case KEY_DELETE: return grey(0x53);
    case KEY_LEFTMETA: return grey(0x5B);
    case KEY_RIGHTMETA: return grey(0x5C);
    case KEY_COMPOSE: return grey(0x5D);
    default: return std::nullopt;
  }
}

std::optional<ScanEvent> EvdevMapper::map(unsigned code, bool pressed, bool ctrlHeld, bool altHeld) {
  if (code == KEY_PAUSE) {
    // Only a press chooses the form. If Ctrl+Pause sends E0 46 and Ctrl comes up first, the
    // release is still E0 C6, matching its press.
    if (pressed)
      pauseMake_ = ctrlHeld ? ScanEvent{prefixGrey, scan::scrollLock} : ScanEvent{prefixPause, scan::numLock};
    return pressed ? pauseMake_ : released(pauseMake_);
  }
  if (code == KEY_SYSRQ) {
    if (pressed) printMake_ = altHeld ? ScanEvent{prefixNone, 0x54} : ScanEvent{prefixGrey, 0x37};
    return pressed ? printMake_ : released(printMake_);
  }
  const auto make = plainMakeOfEvdev(code);
  // An unknown key is dropped on press and release alike, so no release appears without its press.
  if (!make) return std::nullopt;
  return pressed ? *make : released(*make);
}

}  // namespace vw::keys
