/*
 * Turns an SDL scancode into the set-1 event a PC keyboard sends. A table built at compile time
 * packs prefix and code into one number, and plainMake unpacks it into a ScanEvent.
 * ScanMapper::map first handles the two keys whose code depends on a modifier, then leaves the
 * others to plainMake, and sets the release bit when the key goes up. Its only state is the form
 * last pressed of those two keys.
 */
#include "platform/window/scan_map.hpp"

#include <array>
#include <cstdint>

namespace vw::window {

namespace {

// Set-1 make codes by USB usage; bit 8 marks a grey key (E0 prefix), 0 a key
// that a PC keyboard does not have.
constexpr std::uint16_t greyBit = 0x100;

constexpr std::array<std::uint16_t, SDL_NUM_SCANCODES> makeCodes = [] {
  // Zero-filled, so a scancode not assigned below reads as 0 and plainMake returns empty for it.
  std::array<std::uint16_t, SDL_NUM_SCANCODES> t{};
  // Letters A-Z in usage order.
  constexpr std::uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                        0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                        0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = letters[i];
  // 1-9 and 0.
  for (int i = 0; i < 10; ++i) t[SDL_SCANCODE_1 + i] = static_cast<std::uint16_t>(0x02 + i);
  t[SDL_SCANCODE_RETURN] = 0x1C;
  t[SDL_SCANCODE_ESCAPE] = 0x01;
  t[SDL_SCANCODE_BACKSPACE] = 0x0E;
  t[SDL_SCANCODE_TAB] = 0x0F;
  t[SDL_SCANCODE_SPACE] = 0x39;
  t[SDL_SCANCODE_MINUS] = 0x0C;
  t[SDL_SCANCODE_EQUALS] = 0x0D;
  t[SDL_SCANCODE_LEFTBRACKET] = 0x1A;
  t[SDL_SCANCODE_RIGHTBRACKET] = 0x1B;
  t[SDL_SCANCODE_BACKSLASH] = 0x2B;
  t[SDL_SCANCODE_NONUSHASH] = 0x2B;  // the ISO keyboard's key in the same place
  t[SDL_SCANCODE_SEMICOLON] = 0x27;
  t[SDL_SCANCODE_APOSTROPHE] = 0x28;
  t[SDL_SCANCODE_GRAVE] = 0x29;
  t[SDL_SCANCODE_COMMA] = 0x33;
  t[SDL_SCANCODE_PERIOD] = 0x34;
  t[SDL_SCANCODE_SLASH] = 0x35;
  t[SDL_SCANCODE_CAPSLOCK] = 0x3A;
  // F1 to F10 run from 0x3B to 0x44; F11 and F12 do not continue that run and are set apart.
  for (int i = 0; i < 10; ++i) t[SDL_SCANCODE_F1 + i] = static_cast<std::uint16_t>(0x3B + i);
  t[SDL_SCANCODE_F11] = 0x57;
  t[SDL_SCANCODE_F12] = 0x58;
  t[SDL_SCANCODE_SCROLLLOCK] = 0x46;
  // The low byte equals that of keypad 0 (0x52), so only the grey bit tells the two keys apart;
  // the same holds for the rest of this block.
  t[SDL_SCANCODE_INSERT] = greyBit | 0x52;
  t[SDL_SCANCODE_HOME] = greyBit | 0x47;
  t[SDL_SCANCODE_PAGEUP] = greyBit | 0x49;
  t[SDL_SCANCODE_DELETE] = greyBit | 0x53;
  t[SDL_SCANCODE_END] = greyBit | 0x4F;
  t[SDL_SCANCODE_PAGEDOWN] = greyBit | 0x51;
  t[SDL_SCANCODE_RIGHT] = greyBit | 0x4D;
  t[SDL_SCANCODE_LEFT] = greyBit | 0x4B;
  t[SDL_SCANCODE_DOWN] = greyBit | 0x50;
  t[SDL_SCANCODE_UP] = greyBit | 0x48;
  t[SDL_SCANCODE_NUMLOCKCLEAR] = 0x45;
  t[SDL_SCANCODE_KP_DIVIDE] = greyBit | 0x35;
  t[SDL_SCANCODE_KP_MULTIPLY] = 0x37;
  t[SDL_SCANCODE_KP_MINUS] = 0x4A;
  t[SDL_SCANCODE_KP_PLUS] = 0x4E;
  t[SDL_SCANCODE_KP_ENTER] = greyBit | 0x1C;
  // In SDL's order, 1 to 9 and then 0, so the last entry, 0x52, belongs to keypad 0.
  constexpr std::uint8_t keypadDigits[10] = {0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52};
  for (int i = 0; i < 10; ++i) t[SDL_SCANCODE_KP_1 + i] = keypadDigits[i];
  t[SDL_SCANCODE_KP_PERIOD] = 0x53;
  t[SDL_SCANCODE_NONUSBACKSLASH] = 0x56;
  t[SDL_SCANCODE_APPLICATION] = greyBit | 0x5D;
  t[SDL_SCANCODE_LCTRL] = 0x1D;
  t[SDL_SCANCODE_LSHIFT] = 0x2A;
  t[SDL_SCANCODE_LALT] = 0x38;
  t[SDL_SCANCODE_LGUI] = greyBit | 0x5B;
  t[SDL_SCANCODE_RCTRL] = greyBit | 0x1D;
  t[SDL_SCANCODE_RSHIFT] = 0x36;
  t[SDL_SCANCODE_RALT] = greyBit | 0x38;
  t[SDL_SCANCODE_RGUI] = greyBit | 0x5C;
  // The extra keys of Brazilian and Japanese keyboards.
  t[SDL_SCANCODE_INTERNATIONAL1] = 0x73;
  t[SDL_SCANCODE_INTERNATIONAL2] = 0x70;
  t[SDL_SCANCODE_INTERNATIONAL3] = 0x7D;
  t[SDL_SCANCODE_INTERNATIONAL4] = 0x79;
  t[SDL_SCANCODE_INTERNATIONAL5] = 0x7B;
  t[SDL_SCANCODE_KP_COMMA] = 0x7E;
  return t;
}();

// Keeps the prefix: Enter's 1C becomes 9C, and right Ctrl's E0 1D becomes E0 9D.
ScanEvent released(ScanEvent make) { return {make.prefix, static_cast<std::uint8_t>(make.code | releaseBit)}; }

}  // namespace

std::optional<ScanEvent> plainMake(SDL_Scancode key) {
  // Must come before the table lookup, which does no bounds check.
  if (key < 0 || key >= SDL_NUM_SCANCODES) return std::nullopt;
  const std::uint16_t code = makeCodes[key];
  if (code == 0) return std::nullopt;
  // Right Ctrl is stored as 0x11D: bit 8 gives prefixGrey and the low byte 0x1D.
  return ScanEvent{(code & greyBit) ? prefixGrey : prefixNone, static_cast<std::uint8_t>(code & 0xFF)};
}

std::optional<ScanEvent> ScanMapper::map(SDL_Scancode key, bool pressed, bool ctrlHeld, bool altHeld) {
  if (key == SDL_SCANCODE_PAUSE) {
    // Only a press looks at Ctrl. If Ctrl goes up before Pause, the release is still E0 C6,
    // matching the E0 46 sent earlier; a release with no press before it uses the member's initial
    // form.
    if (pressed) pauseMake_ = ctrlHeld ? ScanEvent{prefixGrey, 0x46} : ScanEvent{prefixPause, 0x45};
    return pressed ? pauseMake_ : released(pauseMake_);
  }
  if (key == SDL_SCANCODE_PRINTSCREEN) {
    if (pressed) printMake_ = altHeld ? ScanEvent{prefixNone, 0x54} : ScanEvent{prefixGrey, 0x37};
    return pressed ? printMake_ : released(printMake_);
  }
  const auto make = plainMake(key);
  if (!make) return std::nullopt;
  return pressed ? *make : released(*make);
}

}  // namespace vw::window
