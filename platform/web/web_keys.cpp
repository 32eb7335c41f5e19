/*
 * Turns the browser's key codes, which name a key by its place, into PC scan codes with their
 * prefix. Most keys go through plainMake, a binary search in a constant table, and a release is
 * the same event with the release bit added. Pause and PrintScreen are handled in KeyMapper::map
 * before that, because their scan code depends on Ctrl or Alt, and the mapper remembers which one
 * it sent.
 */
#include "platform/web/web_keys.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace vw::web {

namespace {

struct Key {
  std::string_view code;
  // The code sent on a press; released adds the release bit.
  std::uint8_t make;
  // Tells apart keys that share a code: Enter and NumpadEnter are both 0x1C, and only the second
  // takes the grey prefix.
  bool grey;
};

// Sorted by code, for a binary search.
// clang-format off
constexpr Key keys[] = {
    {"AltLeft", 0x38, false},        {"AltRight", 0x38, true},        {"ArrowDown", 0x50, true},
    {"ArrowLeft", 0x4B, true},       {"ArrowRight", 0x4D, true},      {"ArrowUp", 0x48, true},
    {"Backquote", 0x29, false},      {"Backslash", 0x2B, false},      {"Backspace", 0x0E, false},
    {"BracketLeft", 0x1A, false},    {"BracketRight", 0x1B, false},   {"CapsLock", 0x3A, false},
    {"Comma", 0x33, false},          {"ContextMenu", 0x5D, true},     {"ControlLeft", 0x1D, false},
    {"ControlRight", 0x1D, true},    {"Convert", 0x79, false},        {"Delete", 0x53, true},
    {"Digit0", 0x0B, false},         {"Digit1", 0x02, false},         {"Digit2", 0x03, false},
    {"Digit3", 0x04, false},         {"Digit4", 0x05, false},         {"Digit5", 0x06, false},
    {"Digit6", 0x07, false},         {"Digit7", 0x08, false},         {"Digit8", 0x09, false},
    {"Digit9", 0x0A, false},         {"End", 0x4F, true},             {"Enter", 0x1C, false},
    {"Equal", 0x0D, false},          {"Escape", 0x01, false},         {"F1", 0x3B, false},
    {"F10", 0x44, false},            {"F11", 0x57, false},            {"F12", 0x58, false},
    {"F2", 0x3C, false},             {"F3", 0x3D, false},             {"F4", 0x3E, false},
    {"F5", 0x3F, false},             {"F6", 0x40, false},             {"F7", 0x41, false},
    {"F8", 0x42, false},             {"F9", 0x43, false},             {"Home", 0x47, true},
    {"Insert", 0x52, true},          {"IntlBackslash", 0x56, false},  {"IntlRo", 0x73, false},
    {"IntlYen", 0x7D, false},        {"KanaMode", 0x70, false},       {"KeyA", 0x1E, false},
    {"KeyB", 0x30, false},           {"KeyC", 0x2E, false},           {"KeyD", 0x20, false},
    {"KeyE", 0x12, false},           {"KeyF", 0x21, false},           {"KeyG", 0x22, false},
    {"KeyH", 0x23, false},           {"KeyI", 0x17, false},           {"KeyJ", 0x24, false},
    {"KeyK", 0x25, false},           {"KeyL", 0x26, false},           {"KeyM", 0x32, false},
    {"KeyN", 0x31, false},           {"KeyO", 0x18, false},           {"KeyP", 0x19, false},
    {"KeyQ", 0x10, false},           {"KeyR", 0x13, false},           {"KeyS", 0x1F, false},
    {"KeyT", 0x14, false},           {"KeyU", 0x16, false},           {"KeyV", 0x2F, false},
    {"KeyW", 0x11, false},           {"KeyX", 0x2D, false},           {"KeyY", 0x15, false},
    {"KeyZ", 0x2C, false},           {"MetaLeft", 0x5B, true},        {"MetaRight", 0x5C, true},
    {"Minus", 0x0C, false},          {"NonConvert", 0x7B, false},     {"NumLock", 0x45, false},
    {"Numpad0", 0x52, false},        {"Numpad1", 0x4F, false},        {"Numpad2", 0x50, false},
    {"Numpad3", 0x51, false},        {"Numpad4", 0x4B, false},        {"Numpad5", 0x4C, false},
    {"Numpad6", 0x4D, false},        {"Numpad7", 0x47, false},        {"Numpad8", 0x48, false},
    {"Numpad9", 0x49, false},        {"NumpadAdd", 0x4E, false},      {"NumpadComma", 0x7E, false},
    {"NumpadDecimal", 0x53, false},  {"NumpadDivide", 0x35, true},    {"NumpadEnter", 0x1C, true},
    {"NumpadMultiply", 0x37, false}, {"NumpadSubtract", 0x4A, false}, {"PageDown", 0x51, true},
    {"PageUp", 0x49, true},          {"Period", 0x34, false},         {"Quote", 0x28, false},
    {"ScrollLock", 0x46, false},     {"Semicolon", 0x27, false},      {"ShiftLeft", 0x2A, false},
    {"ShiftRight", 0x36, false},     {"Slash", 0x35, false},          {"Space", 0x39, false},
    {"Tab", 0x0F, false},
};
// clang-format on

constexpr bool sorted() {
  // The order is by character, not by number, so F10 to F12 stand between F1 and F2. The strict
  // comparison also refuses a code entered twice.
  for (std::size_t i = 1; i < std::size(keys); ++i)
    if (!(keys[i - 1].code < keys[i].code)) return false;
  return true;
}
static_assert(sorted(), "the key table must stay sorted by code");

// The prefix is kept, so a release names the same key as its press.
ScanEvent released(ScanEvent make) { return {make.prefix, static_cast<std::uint8_t>(make.code | releaseBit)}; }

}  // namespace

std::optional<ScanEvent> plainMake(std::string_view code) {
  // The older names of some browsers for the same keys.
  if (code == "OSLeft") code = "MetaLeft";
  // The table holds only the Meta names, so the swap has to come before the search.
  if (code == "OSRight") code = "MetaRight";
  // Entries before lo sort below the code, and those from hi on do not. The loop ends at the first
  // entry not below it, which need not be a match.
  std::size_t lo = 0, hi = std::size(keys);
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (keys[mid].code < code) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // A code sorting after Tab leaves lo at the table's end, so that is tested before the entry is
  // read. An unknown code such as KeyAA stops at KeyB and is turned away by the comparison.
  if (lo == std::size(keys) || keys[lo].code != code) return std::nullopt;
  return ScanEvent{keys[lo].grey ? prefixGrey : prefixNone, keys[lo].make};
}

std::optional<ScanEvent> KeyMapper::map(std::string_view code, bool pressed, bool ctrlHeld, bool altHeld) {
  if (code == "Pause") {
    // Ctrl is looked at only on the press. If Ctrl is let go before Pause, the release still
    // carries the scroll lock code that was sent, and no key is left hanging down.
    if (pressed)
      pauseMake_ = ctrlHeld ? ScanEvent{prefixGrey, scan::scrollLock} : ScanEvent{prefixPause, scan::numLock};
    return pressed ? pauseMake_ : released(pauseMake_);
  }
  if (code == "PrintScreen") {
    // The same holds for Alt: a press with Alt held gives 0x54 without a prefix, and its release
    // keeps that code even when Alt went up first.
    if (pressed) printMake_ = altHeld ? ScanEvent{prefixNone, 0x54} : ScanEvent{prefixGrey, 0x37};
    return pressed ? printMake_ : released(printMake_);
  }
  const auto make = plainMake(code);
  // Keys with no entry in the table yield nothing, on press and release alike.
  if (!make) return std::nullopt;
  return pressed ? *make : released(*make);
}

}  // namespace vw::web
