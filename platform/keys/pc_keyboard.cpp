/*
 * Maps Linux key numbers to set-1 scan-code events, and X key symbols to those key numbers.
 * evdevOfKeysym() and plainMakeOfEvdev() are stateless lookups, and a number from the first can be
 * given to PcKeyboard::map(). map() adds the release bit and remembers which form Pause and Print
 * Screen were pressed in, so one object has to see both the press and the release of a key.
 */
#include "platform/keys/pc_keyboard.hpp"

#include <cstdint>

namespace vw::keys {

namespace {

// Linux's numbers of the keys beyond the PC's own codes.
enum : unsigned {
  // The last number that equals its scan code; the keys below it in this list need the table in
  // plainMakeOfEvdev().
  evdevF12 = 88,
  evdevRo = 89,
  evdevHenkan = 92,
  evdevKatakanaHiragana = 93,
  evdevMuhenkan = 94,
  evdevKpJpComma = 95,
  evdevKpEnter = 96,
  evdevRightCtrl = 97,
  evdevKpSlash = 98,
  evdevSysRq = 99,
  evdevRightAlt = 100,
  evdevHome = 102,
  evdevUp = 103,
  evdevPageUp = 104,
  evdevLeft = 105,
  evdevRight = 106,
  evdevEnd = 107,
  evdevDown = 108,
  evdevPageDown = 109,
  evdevInsert = 110,
  evdevDelete = 111,
  evdevPause = 119,
  evdevYen = 124,
  evdevLeftMeta = 125,
  evdevRightMeta = 126,
  evdevCompose = 127,
};

// The prefix stays and only the code changes: right Ctrl goes down as E0 1D and comes up as E0 9D.
ScanEvent released(ScanEvent make) { return {make.prefix, static_cast<std::uint8_t>(make.code | releaseBit)}; }

}  // namespace

// Numbers in the two ranges pass through unchanged, so 30 becomes 0x1E. evdevSysRq and evdevPause
// are left out of the table on purpose of map(), which handles them before it calls this, and they
// come back empty here.
std::optional<ScanEvent> plainMakeOfEvdev(unsigned code) {
  // 84 and 85 have no PC key of their own.
  if ((code >= 1 && code <= 83) || (code >= 86 && code <= evdevF12))
    return ScanEvent{prefixNone, static_cast<std::uint8_t>(code)};
  auto grey = [](std::uint8_t c) { return ScanEvent{prefixGrey, c}; };
  auto plain = [](std::uint8_t c) { return ScanEvent{prefixNone, c}; };
  switch (code) {
    case evdevKpEnter: return grey(0x1C);
    case evdevRightCtrl: return grey(0x1D);
    case evdevKpSlash: return grey(0x35);
    case evdevRightAlt: return grey(0x38);
    case evdevHome: return grey(0x47);
    case evdevUp: return grey(0x48);
    case evdevPageUp: return grey(0x49);
    case evdevLeft: return grey(0x4B);
    case evdevRight: return grey(0x4D);
    case evdevEnd: return grey(0x4F);
    case evdevDown: return grey(0x50);
    case evdevPageDown: return grey(0x51);
    case evdevInsert: return grey(0x52);
    case evdevDelete: return grey(0x53);
    case evdevLeftMeta: return grey(0x5B);
    case evdevRightMeta: return grey(0x5C);
    case evdevCompose: return grey(0x5D);
    // The extra keys of Brazilian and Japanese keyboards.
    case evdevRo: return plain(0x73);
    case evdevKatakanaHiragana: return plain(0x70);
    case evdevYen: return plain(0x7D);
    case evdevHenkan: return plain(0x79);
    case evdevMuhenkan: return plain(0x7B);
    case evdevKpJpComma: return plain(0x7E);
    default: return std::nullopt;
  }
}

// Gives 0 for a symbol that is not listed, letters and digits among them. map() in turn returns an
// empty result for 0, since it lies outside the ranges and the table. Within F1 to F10 the
// distance from F1 is added to 59: F3 is 0xFFC0, so 59 + 2 = 61.
unsigned evdevOfKeysym(unsigned sym) {
  // F1-F10 are 59-68, F11 and F12 87 and 88.
  if (sym >= 0xFFBE && sym <= 0xFFC7) return 59 + (sym - 0xFFBE);
  switch (sym) {
    case 0xFFC8: return 87;              // F11
    case 0xFFC9: return evdevF12;        // F12
    case 0xFF13: return evdevPause;      // Pause
    // The symbol only names the key here. Whether Pause or Break is sent depends on the ctrlHeld
    // given to map().
    case 0xFF6B: return evdevPause;      // Break: Ctrl+Pause in the keymaps
    case 0xFF14: return 70;              // Scroll_Lock
    case 0xFF7F: return 69;              // Num_Lock
    case 0xFFE5: return 58;              // Caps_Lock
    // Print and Sys_Req are one key, and map() chooses between its two codes by altHeld.
    case 0xFF61:                         // Print
    case 0xFF15: return evdevSysRq;      // Sys_Req
    case 0xFF1B: return 1;               // Escape
    case 0xFF0D: return 28;              // Return
    case 0xFF8D: return evdevKpEnter;    // KP_Enter
    case 0xFF09: return 15;              // Tab
    case 0xFF08: return 14;              // BackSpace
    case 0xFFE3: return 29;              // Control_L
    case 0xFFE4: return evdevRightCtrl;  // Control_R
    case 0xFFE9: return 56;              // Alt_L
    case 0xFFEA: return evdevRightAlt;   // Alt_R
    case 0xFFE1: return 42;              // Shift_L
    case 0xFFE2: return 54;              // Shift_R
    case 0xFF63: return evdevInsert;     // Insert
    case 0xFFFF: return evdevDelete;     // Delete
    case 0xFF50: return evdevHome;       // Home
    case 0xFF57: return evdevEnd;        // End
    case 0xFF55: return evdevPageUp;     // Prior
    case 0xFF56: return evdevPageDown;   // Next
    case 0xFF52: return evdevUp;         // Up
    case 0xFF54: return evdevDown;       // Down
    case 0xFF51: return evdevLeft;       // Left
    case 0xFF53: return evdevRight;      // Right
    default: return 0;
  }
}

std::optional<ScanEvent> PcKeyboard::map(unsigned code, bool pressed, bool ctrlHeld, bool altHeld) {
  if (code == evdevPause) {
    // The form is fixed at the press and kept for the release: after a press with Ctrl as E0 46,
    // the release is E0 C6 even if Ctrl is already up.
    if (pressed) pauseMake_ = ctrlHeld ? ScanEvent{prefixGrey, 0x46} : ScanEvent{prefixPause, 0x45};
    return pressed ? pauseMake_ : released(pauseMake_);
  }
  if (code == evdevSysRq) {
    // Alt is likewise looked at only on the press, so 54 is followed by D4 and E0 37 by E0 B7,
    // whatever Alt does in between.
    if (pressed) printMake_ = altHeld ? ScanEvent{prefixNone, 0x54} : ScanEvent{prefixGrey, 0x37};
    return pressed ? printMake_ : released(printMake_);
  }
  const auto make = plainMakeOfEvdev(code);
  // Keys without a PC code give nothing for press or release, and the remembered forms stay as
  // they were.
  if (!make) return std::nullopt;
  return pressed ? *make : released(*make);
}

}  // namespace vw::keys
