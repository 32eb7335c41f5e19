/*
 * Parses a key description into the press and release events that play it. keyEvents() has
 * tokens() split the text, takes the leading modifiers through modifierKey() and resolves the
 * remaining names through keyNamed(), which searches the constant tables. A failure in any step
 * gives an empty result for the whole text, so a caller does not get half a sequence.
 */
#include "platform/keys/key_names.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "services/scancode.hpp"

namespace vw::keys {

namespace {

struct Key {
  ScanEvent make;
  bool needsShift = false;
  // Set for the Pause key, whose make code depends on Ctrl. make is then only a placeholder, and
  // keyEvents() picks the real code.
  bool pause = false;
};

constexpr ScanEvent plain(std::uint8_t code) { return {prefixNone, code}; }
constexpr ScanEvent grey(std::uint8_t code) { return {prefixGrey, code}; }

constexpr ScanEvent releaseOf(ScanEvent make) {
  return {make.prefix, static_cast<std::uint8_t>(make.code | releaseBit)};
}

// The US layout by keyboard row: the unshifted and the shifted character of
// each key, from the row's first scan code on.
struct CharacterRow {
  // The character at index i has scan code first + i, so 'e' at index 2 of the row from 0x10 is
  // 0x12.
  std::uint8_t first;
  std::string_view normal;
  // Must line up with normal by index: '@' and '2' both stand at index 1 and share code 0x03. It
  // is empty where Shift gives no other character.
  std::string_view shifted;
};
constexpr std::array<CharacterRow, 5> characterRows = {{
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
    {0x39, " ", ""},
}};

// The string that holds the character decides about Shift. '+' is at index 11 of the first shifted
// row, which gives 0x02 + 11 = 0x0D with needsShift set.
std::optional<Key> characterKey(char c) {
  for (const CharacterRow& row : characterRows) {
    if (const auto i = row.normal.find(c); i != std::string_view::npos) {
      return Key{plain(static_cast<std::uint8_t>(row.first + i))};
    }
    if (const auto i = row.shifted.find(c); i != std::string_view::npos) {
      return Key{plain(static_cast<std::uint8_t>(row.first + i)), true};
    }
  }
  return std::nullopt;
}

struct NamedKey {
  // Must be lower case, because the lookups compare it with lowered text.
  std::string_view name;
  ScanEvent make;
};

// The short names have the same events as the left keys, so "ctrl+lctrl" counts as a repeated key
// and is refused.
constexpr NamedKey modifierKeys[] = {
    {"ctrl", plain(scan::ctrl)},       {"lctrl", plain(scan::ctrl)},       {"rctrl", grey(scan::ctrl)},
    {"alt", plain(scan::alt)},         {"lalt", plain(scan::alt)},         {"ralt", grey(scan::alt)},
    {"shift", plain(scan::leftShift)}, {"lshift", plain(scan::leftShift)}, {"rshift", plain(scan::rightShift)},
};

// The grey and keypad keys share codes and differ in the prefix: "up" and "kp8" are both 0x48.
constexpr NamedKey namedKeys[] = {
    {"space", plain(0x39)},
    {"enter", plain(0x1C)},
    {"esc", plain(scan::esc)},
    {"tab", plain(0x0F)},
    {"backspace", plain(0x0E)},
    {"f1", plain(0x3B)},
    {"f2", plain(0x3C)},
    {"f3", plain(0x3D)},
    {"f4", plain(0x3E)},
    {"f5", plain(0x3F)},
    {"f6", plain(0x40)},
    {"f7", plain(0x41)},
    {"f8", plain(0x42)},
    {"f9", plain(0x43)},
    {"f10", plain(0x44)},
    {"f11", plain(0x57)},
    {"f12", plain(0x58)},
    {"up", grey(0x48)},
    {"down", grey(0x50)},
    {"left", grey(0x4B)},
    {"right", grey(0x4D)},
    {"home", grey(0x47)},
    {"end", grey(0x4F)},
    {"pgup", grey(0x49)},
    {"pgdn", grey(0x51)},
    {"ins", grey(scan::insert)},
    {"del", grey(0x53)},
    {"kp0", plain(0x52)},
    {"kp1", plain(0x4F)},
    {"kp2", plain(0x50)},
    {"kp3", plain(0x51)},
    {"kp4", plain(0x4B)},
    {"kp5", plain(0x4C)},
    {"kp6", plain(0x4D)},
    {"kp7", plain(0x47)},
    {"kp8", plain(0x48)},
    {"kp9", plain(0x49)},
    {"kp.", plain(0x53)},
    {"kp*", plain(0x37)},
    {"kp-", plain(0x4A)},
    {"kp+", plain(0x4E)},
    {"kpenter", grey(0x1C)},
    {"kp/", grey(0x35)},
    {"numlock", plain(scan::numLock)},
    {"scrolllock", plain(scan::scrollLock)},
    {"capslock", plain(scan::capsLock)},
};

std::string lowered(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return out;
}

std::optional<ScanEvent> modifierKey(std::string_view token) {
  const std::string name = lowered(token);
  for (const NamedKey& k : modifierKeys) {
    if (k.name == name) return k.make;
  }
  return std::nullopt;
}

std::optional<Key> keyNamed(std::string_view token) {
  // A single character is looked up before lowering, since its case decides about Shift.
  if (token.size() == 1) return characterKey(token.front());
  const std::string name = lowered(token);
  if (name == "plus") return characterKey('+');
  if (name == "equals") return characterKey('=');
  if (name == "pause") return Key{plain(0), false, true};
  if (const auto m = modifierKey(name)) return Key{*m};
  for (const NamedKey& k : namedKeys) {
    if (k.name == name) return Key{k.make};
  }
  return std::nullopt;
}

// Splits at '+', where a '+' that stands where a name should is the character
// itself ("+", "ctrl++"), and "kp+" is one name.
std::optional<std::vector<std::string_view>> tokens(std::string_view text) {
  // The views point into text, so its characters must outlive the result.
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    if (pos >= text.size()) return std::nullopt;  // empty name: "", "ctrl+"
    const std::string_view rest = text.substr(pos);
    std::size_t length;
    // Tested first, as the search for '+' below would cut this name down to "kp". A separator must
    // still follow it: "kp++a" is "kp+" and "a".
    if (lowered(rest.substr(0, 3)) == "kp+") {
      length = 3;
    } else if (rest.front() == '+') {
      // In "ctrl++" the first '+' is skipped as the separator, and the second starts a name and
      // lands here.
      length = 1;
    } else {
      // find() gives npos for the last name, and min() turns that into the rest of the text.
      length = std::min(rest.find('+'), rest.size());
    }
    out.push_back(rest.substr(0, length));
    pos += length;
    if (pos == text.size()) return out;
    // In "a++b" the second '+' is taken as a name, so 'b' stands where a separator is due.
    if (text[pos] != '+') return std::nullopt;  // "a++b"
    ++pos;
  }
}

bool sameEvent(ScanEvent a, ScanEvent b) { return a.prefix == b.prefix && a.code == b.code; }

}  // namespace

std::optional<std::vector<ScanEvent>> keyEvents(std::string_view name) {
  const auto parts = tokens(name);
  if (!parts) return std::nullopt;

  // Leading modifier names are modifiers; the last name is always a key, so
  // "ctrl" alone or "ctrl+alt" press the modifier keys themselves.
  std::vector<ScanEvent> modifiers;
  std::size_t first = 0;
  // Stops before the last name, which is left to be the key. A modifier name after the first
  // ordinary key is pressed and released like any other: in "a+ctrl+b" Ctrl is up again before
  // 'b'.
  for (; first + 1 < parts->size(); ++first) {
    const auto m = modifierKey((*parts)[first]);
    if (!m) break;
    if (std::any_of(modifiers.begin(), modifiers.end(), [&](ScanEvent e) { return sameEvent(e, *m); })) {
      return std::nullopt;
    }
    modifiers.push_back(*m);
  }
  // Compares the code without the prefix, so left and right Ctrl both count. The two Shift keys
  // have different codes and are asked for separately.
  auto held = [&modifiers](std::uint8_t code) {
    return std::any_of(modifiers.begin(), modifiers.end(), [code](ScanEvent e) { return e.code == code; });
  };
  const bool ctrlHeld = held(scan::ctrl);
  const bool shiftHeld = held(scan::leftShift) || held(scan::rightShift);

  // Starts with the modifier presses; the modifiers themselves are kept for the releases at the
  // end.
  std::vector<ScanEvent> events(modifiers);
  for (std::size_t i = first; i < parts->size(); ++i) {
    const auto key = keyNamed((*parts)[i]);
    if (!key) return std::nullopt;
    // Pressing and releasing a held modifier here would end its hold before the later keys.
    if (std::any_of(modifiers.begin(), modifiers.end(), [&](ScanEvent e) { return sameEvent(e, key->make); })) {
      return std::nullopt;  // a key that is already held: "ctrl+ctrl"
    }
    if (key->pause) {
      const ScanEvent make = ctrlHeld ? grey(scan::scrollLock) : ScanEvent{prefixPause, scan::numLock};
      events.push_back(make);
      events.push_back(releaseOf(make));
      continue;
    }
    // Shift is wrapped around this one key. "ctrl+A" gives Ctrl down, Shift down, 1E, 9E, Shift
    // up, Ctrl up, while "shift+A" adds no second Shift.
    const bool addShift = key->needsShift && !shiftHeld;
    if (addShift) events.push_back(plain(scan::leftShift));
    events.push_back(key->make);
    events.push_back(releaseOf(key->make));
    if (addShift) events.push_back(releaseOf(plain(scan::leftShift)));
  }
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) events.push_back(releaseOf(*it));
  return events;
}

}  // namespace vw::keys
