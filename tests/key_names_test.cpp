/*
 * Checks how written key names such as ctrl+c become keyboard scan events, and what those events
 * type. The first test flattens the events from keys::keyEvents into plain numbers and compares
 * them with a table; the second feeds it malformed names that must give no result. The last one
 * passes the events on to the keyboard service and reads back the key, so it covers both halves
 * together. That service keeps state between calls, so it has to be reset before each name is
 * played.
 */
#include "platform/keys/key_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/keyboard.hpp"

namespace vw {
namespace {

// Events written as (prefix << 8 | code) to keep the table short.
using Codes = std::vector<int>;

// The prefix goes above the code byte: prefix 0xE0 with code 0x48 becomes 0xE048, and an event
// with prefix 0 stays a plain code.
Codes codesOf(const std::vector<ScanEvent>& events) {
  Codes out;
  for (ScanEvent e : events) out.push_back(e.prefix << 8 | e.code);
  return out;
}

constexpr int g = 0xE000;  // grey prefix
constexpr int p = 0xE100;  // Pause prefix

struct NameCase {
  const char* name;
  Codes events;
};

TEST(KeyNames, NamesGiveTheirKeyboardEvents) {
  // A release is the press code with its top bit set, 0x1E and 0x9E for a. Modifiers are released
  // in reverse order. A shifted character brings its own left shift, pressed innermost, unless the
  // name already holds a shift: ctrl+A adds one, rshift+A does not. A plus sign is both separator
  // and key, so alt+kp+++ reads as alt, kp+ and then +.
  const NameCase cases[] = {
      // Characters.
      {"a", {0x1E, 0x9E}},
      {"A", {0x2A, 0x1E, 0x9E, 0xAA}},
      {"z", {0x2C, 0xAC}},
      {"1", {0x02, 0x82}},
      {"!", {0x2A, 0x02, 0x82, 0xAA}},
      {"0", {0x0B, 0x8B}},
      {"/", {0x35, 0xB5}},
      {"?", {0x2A, 0x35, 0xB5, 0xAA}},
      {"\\", {0x2B, 0xAB}},
      {"|", {0x2A, 0x2B, 0xAB, 0xAA}},
      {"`", {0x29, 0xA9}},
      {"\"", {0x2A, 0x28, 0xA8, 0xAA}},
      {"]", {0x1B, 0x9B}},
      {"=", {0x0D, 0x8D}},
      {"equals", {0x0D, 0x8D}},
      {"+", {0x2A, 0x0D, 0x8D, 0xAA}},
      {"plus", {0x2A, 0x0D, 0x8D, 0xAA}},
      {" ", {0x39, 0xB9}},
      // Named keys, case-insensitive.
      {"space", {0x39, 0xB9}},
      {"enter", {0x1C, 0x9C}},
      {"ESC", {0x01, 0x81}},
      {"tab", {0x0F, 0x8F}},
      {"backspace", {0x0E, 0x8E}},
      {"f1", {0x3B, 0xBB}},
      {"F10", {0x44, 0xC4}},
      {"f11", {0x57, 0xD7}},
      {"f12", {0x58, 0xD8}},
      // Grey cursor and editing keys.
      {"up", {g | 0x48, g | 0xC8}},
      {"down", {g | 0x50, g | 0xD0}},
      {"left", {g | 0x4B, g | 0xCB}},
      {"Right", {g | 0x4D, g | 0xCD}},
      {"home", {g | 0x47, g | 0xC7}},
      {"end", {g | 0x4F, g | 0xCF}},
      {"pgup", {g | 0x49, g | 0xC9}},
      {"pgdn", {g | 0x51, g | 0xD1}},
      {"ins", {g | 0x52, g | 0xD2}},
      {"del", {g | 0x53, g | 0xD3}},
      // Keypad.
      {"kp0", {0x52, 0xD2}},
      {"kp1", {0x4F, 0xCF}},
      {"kp5", {0x4C, 0xCC}},
      {"kp7", {0x47, 0xC7}},
      {"kp9", {0x49, 0xC9}},
      {"kp.", {0x53, 0xD3}},
      {"kp*", {0x37, 0xB7}},
      {"kp-", {0x4A, 0xCA}},
      {"kp+", {0x4E, 0xCE}},
      {"KPenter", {g | 0x1C, g | 0x9C}},
      {"kp/", {g | 0x35, g | 0xB5}},
      // Locks, Pause and Break.
      {"numlock", {0x45, 0xC5}},
      {"scrolllock", {0x46, 0xC6}},
      {"capslock", {0x3A, 0xBA}},
      {"pause", {p | 0x45, p | 0xC5}},
      {"ctrl+pause", {0x1D, g | 0x46, g | 0xC6, 0x9D}},
      {"rctrl+pause", {g | 0x1D, g | 0x46, g | 0xC6, g | 0x9D}},
      {"shift+pause", {0x2A, p | 0x45, p | 0xC5, 0xAA}},
      {"ctrl+scrolllock", {0x1D, 0x46, 0xC6, 0x9D}},
      {"ctrl+numlock", {0x1D, 0x45, 0xC5, 0x9D}},
      // Modifiers wrap the key in the order given.
      {"ctrl+c", {0x1D, 0x2E, 0xAE, 0x9D}},
      {"alt+x", {0x38, 0x2D, 0xAD, 0xB8}},
      {"shift+a", {0x2A, 0x1E, 0x9E, 0xAA}},
      {"shift+A", {0x2A, 0x1E, 0x9E, 0xAA}},
      {"rshift+A", {0x36, 0x1E, 0x9E, 0xB6}},
      {"ctrl+A", {0x1D, 0x2A, 0x1E, 0x9E, 0xAA, 0x9D}},
      {"Ctrl+Alt+Del", {0x1D, 0x38, g | 0x53, g | 0xD3, 0xB8, 0x9D}},
      {"alt+CTRL+del", {0x38, 0x1D, g | 0x53, g | 0xD3, 0x9D, 0xB8}},
      {"shift+alt+ctrl+f1", {0x2A, 0x38, 0x1D, 0x3B, 0xBB, 0x9D, 0xB8, 0xAA}},
      {"ralt+f4", {g | 0x38, 0x3E, 0xBE, g | 0xB8}},
      {"ctrl++", {0x1D, 0x2A, 0x0D, 0x8D, 0xAA, 0x9D}},
      {"alt+kp+", {0x38, 0x4E, 0xCE, 0xB8}},
      {"alt+kp2+kp5+kp3", {0x38, 0x50, 0xD0, 0x4C, 0xCC, 0x51, 0xD1, 0xB8}},
      {"alt+kp+++", {0x38, 0x4E, 0xCE, 0x2A, 0x0D, 0x8D, 0xAA, 0xB8}},
      // The modifier keys on their own.
      {"ctrl", {0x1D, 0x9D}},
      {"alt", {0x38, 0xB8}},
      {"lshift", {0x2A, 0xAA}},
      {"rshift", {0x36, 0xB6}},
      {"rctrl", {g | 0x1D, g | 0x9D}},
      {"ctrl+alt", {0x1D, 0x38, 0xB8, 0x9D}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = keys::keyEvents(c.name);
    // Stops the whole test, not just this case, because the next line dereferences the result.
    ASSERT_TRUE(events);
    EXPECT_EQ(codesOf(*events), c.events);
  }
}

TEST(KeyNames, UnknownNamesAreRefused) {
  // Near misses of valid names: a repeated modifier, a separator with nothing after it, an
  // ordinary key before another part, and stray spaces, which are not trimmed even though a single
  // space is itself a key name.
  const char* names[] = {"",     "foo", "f13",  "f0",  "ctrl+",   "+ctrl",         "ctrl+ctrl",       "ctrl+foo",
                         "kp10", "kp",  "a++b", "++",  "kp++",    "shift+shift+a", "ctrl+alt+ctrl+a", "\t",
                         "\x80", "é",   "up+",  " up", "ctrl +a", "ctrl++up",      "kp+kp1x"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(keys::keyEvents(name));
  }
}

TEST(KeyNames, NamedKeysTypeWhatTheyNameOnTheKeyboard) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string typed;
  };
  // Keys without a character are typed as a zero byte and a code, so those strings need the s
  // suffix; a plain literal would end at the zero. Alt with keypad digits enters a character by
  // number: 6 and 5 make 65, which is A. An empty string still means that a key arrives, only with
  // no text.
  const Case cases[] = {
      {"a", "a"},
      {"A", "A"},
      {"ctrl+c", "\x03"},
      {"~", "~"},
      {"plus", "+"},
      {"f1", "\0;"s},
      {"up", "\0H"s},
      {"kpenter", "\r"},
      {"kp/", "/"},
      {"shift+tab", "\0\x0F"s},
      {"alt+f12", "\0\x8C"s},
      {"alt+kp6+kp5", "A"},
      {"alt+kp2+kp5+kp3", ""},
      {"ctrl+up", ""},
      {"alt+esc", ""},
      {"kp5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops held modifiers and waiting keys, so one case cannot affect the next.
    resetKeyboard();
    const auto events = keys::keyEvents(c.name);
    ASSERT_TRUE(events);
    for (ScanEvent e : *events) keyboardEvent(e);
    const auto k = readKey();
    ASSERT_TRUE(k);
    EXPECT_EQ(keyString(*k), c.typed);
    // One name must give exactly one key; a release that also produced one would be left waiting
    // here.
    EXPECT_FALSE(keyWaiting());
  }
  // The keyboard functions share one state within the process, so it is reset again for whichever
  // test runs next.
  resetKeyboard();
}

}  // namespace
}  // namespace vw
