/*
 * Checks how the bytes a terminal sends become PC key events. One table pairs byte strings with
 * key names; the names are turned into scan events and compared with what the decoder gives when
 * fed the bytes in one read and one at a time. Further tests cover the flush that settles an
 * unfinished sequence, the raw scan codes, what readKey returns once the events have passed
 * through the keyboard service, and random input. The decoder holds state between reads, so the
 * table tests build a new one for each case; the keyboard service is global and has to be reset
 * instead.
 */
#include "platform/terminal/term_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/keys/key_names.hpp"
#include "services/keyboard.hpp"

namespace vw::terminal {
namespace {

using namespace std::string_literals;

// Decoded keys written as key names of platform/sim/key_names, or "<break>"
// and "<pause>" for the specials.
using Names = std::vector<std::string>;

std::vector<TermKey> expectedKeys(const Names& names) {
  std::vector<TermKey> out;
  for (const std::string& name : names) {
    // Break and Pause have a kind of their own besides their events, so a decoder that gave the
    // right scan codes as ordinary keys would still not match.
    if (name == "<break>") {
      out.push_back({TermKey::Kind::breakKey, *keys::keyEvents("ctrl+pause")});
    } else if (name == "<pause>") {
      out.push_back({TermKey::Kind::pause, *keys::keyEvents("pause")});
    } else {
      // A misspelt name fails the test here but still adds an entry, with no events, so the rest
      // of the table is checked instead of an empty optional being read.
      const auto events = keys::keyEvents(name);
      EXPECT_TRUE(events) << "bad name in the table: " << name;
      out.push_back({TermKey::Kind::keys, events.value_or(std::vector<ScanEvent>{})});
    }
  }
  return out;
}

// Shows each key as a bracket holding its events in hex, prefix before code: the letter a reads [
// 001E 009E] and the up key [ E048 E0C8]. Used in failure messages.
std::string describe(const std::vector<TermKey>& keys) {
  std::string s;
  for (const TermKey& k : keys) {
    s += k.kind == TermKey::Kind::breakKey ? "[break" : k.kind == TermKey::Kind::pause ? "[pause" : "[";
    for (ScanEvent e : k.events) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, " %02X%02X", e.prefix, e.code);
      s += buffer;
    }
    s += "]";
  }
  return s;
}

// The sizes are compared before the elements at both levels, since the loops run to a's length and
// index b with the same counter.
bool sameKeys(const std::vector<TermKey>& a, const std::vector<TermKey>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].events.size() != b[i].events.size()) return false;
    for (std::size_t j = 0; j < a[i].events.size(); ++j) {
      if (a[i].events[j].prefix != b[i].events[j].prefix || a[i].events[j].code != b[i].events[j].code) return false;
    }
  }
  return true;
}

// pendingAfterFeed has to be read between the feed and the flush: the flush settles whatever the
// decoder still holds, and nothing may be pending after it.
std::vector<TermKey> decodeWhole(const std::string& bytes, bool& pendingAfterFeed) {
  TermKeyDecoder decoder;
  std::vector<TermKey> out;
  decoder.feed(bytes.data(), bytes.size(), out);
  pendingAfterFeed = decoder.pending();
  decoder.flush(out);
  EXPECT_FALSE(decoder.pending());
  return out;
}

// One byte per call is the finest split there is, so each sequence longer than a byte must survive
// in the decoder's state from call to call.
std::vector<TermKey> decodeBytewise(const std::string& bytes) {
  TermKeyDecoder decoder;
  std::vector<TermKey> out;
  for (char c : bytes) decoder.feed(&c, 1, out);
  decoder.flush(out);
  return out;
}

struct DecodeCase {
  std::string bytes;
  Names keys;
  bool waitsForFlush = false;  // ends with something only a pause in the input completes
};

const std::vector<DecodeCase>& decodeCases() {
  // A hex escape takes in every hex digit after it, so \xac followed by the letter a has to be
  // written as two literals. The zero byte needs the s suffix, because a plain literal would be
  // read as ending before it.
  static const std::vector<DecodeCase> cases = {
      // A sequence too long for any key is noise to its final byte, even when
      // it comes in many reads.
      {"\x1b[" + std::string(100, ')') + "Ax", {"x"}},
      {"\x1b[" + std::string(80, '1') + ";5~y", {"y"}},
      {"\x1b[" + std::string(70, '?') + "\x1b[A", {"up"}},
      // Characters of a US keyboard, shifted ones with Shift.
      {"a", {"a"}},
      {"A", {"A"}},
      {"!", {"!"}},
      {"~", {"~"}},
      {" ", {"space"}},
      {"+", {"plus"}},
      {"\\", {"\\"}},
      {"ab1?", {"a", "b", "1", "?"}},
      // Control bytes.
      {"\r", {"enter"}},
      {"\n", {"enter"}},
      {"\t", {"tab"}},
      {"\x7f", {"backspace"}},
      {"\x08", {"backspace"}},
      {"\x01", {"ctrl+a"}},
      {"\x11", {"ctrl+q"}},
      {"\x1a", {"ctrl+z"}},
      {"\0"s, {"ctrl+space"}},
      {"\x1c", {"ctrl+\\"}},
      {"\x03", {"<break>"}},
      {"\x13", {"<pause>"}},
      {"\x13\x11", {"<pause>", "ctrl+q"}},
      // Esc and Alt.
      {"\x1b", {"esc"}, true},
      {"\x1b\x1b", {"esc", "esc"}, true},
      {"\x1bx", {"alt+x"}},
      {"\x1bX", {"alt+X"}},
      {"\x1b\x7f", {"alt+backspace"}},
      {"\x1b\r", {"alt+enter"}},
      {"\x1b\x01", {"ctrl+alt+a"}},
      {"\x1b\x03", {"esc", "<break>"}},
      {"\x1b[", {"alt+["}, true},
      {"\x1bO", {"alt+O"}, true},
      // Cursor and editing keys: xterm, VT220, rxvt, Linux console.
      {"\x1b[A", {"up"}},
      {"\x1b[B", {"down"}},
      {"\x1b[C", {"right"}},
      {"\x1b[D", {"left"}},
      {"\x1bOA", {"up"}},
      {"\x1bOD", {"left"}},
      {"\x1b[H", {"home"}},
      {"\x1b[F", {"end"}},
      {"\x1bOH", {"home"}},
      {"\x1bOF", {"end"}},
      {"\x1b[1~", {"home"}},
      {"\x1b[4~", {"end"}},
      {"\x1b[7~", {"home"}},
      {"\x1b[8~", {"end"}},
      {"\x1b[2~", {"ins"}},
      {"\x1b[3~", {"del"}},
      {"\x1b[5~", {"pgup"}},
      {"\x1b[6~", {"pgdn"}},
      {"\x1b[E", {"kp5"}},
      {"\x1bOM", {"kpenter"}},
      {"\x1bOp", {"kp0"}},
      // Function keys.
      {"\x1bOP", {"f1"}},
      {"\x1bOQ", {"f2"}},
      {"\x1bOR", {"f3"}},
      {"\x1bOS", {"f4"}},
      {"\x1b[11~", {"f1"}},
      {"\x1b[12~", {"f2"}},
      {"\x1b[13~", {"f3"}},
      {"\x1b[14~", {"f4"}},
      {"\x1b[15~", {"f5"}},
      {"\x1b[17~", {"f6"}},
      {"\x1b[18~", {"f7"}},
      {"\x1b[19~", {"f8"}},
      {"\x1b[20~", {"f9"}},
      {"\x1b[21~", {"f10"}},
      {"\x1b[23~", {"f11"}},
      {"\x1b[24~", {"f12"}},
      {"\x1b[[A", {"f1"}},
      {"\x1b[[B", {"f2"}},
      {"\x1b[[E", {"f5"}},
      // xterm's modifier parameter.
      {"\x1b[1;2A", {"shift+up"}},
      {"\x1b[1;3B", {"alt+down"}},
      {"\x1b[1;4C", {"alt+shift+right"}},
      {"\x1b[1;5C", {"ctrl+right"}},
      {"\x1b[1;6D", {"ctrl+shift+left"}},
      {"\x1b[1;7H", {"ctrl+alt+home"}},
      {"\x1b[1;8F", {"ctrl+alt+shift+end"}},
      {"\x1b[1;9A", {"alt+up"}},
      {"\x1b[3;5~", {"ctrl+del"}},
      {"\x1b[5;2~", {"shift+pgup"}},
      {"\x1b[2;3~", {"alt+ins"}},
      {"\x1b[1;2P", {"shift+f1"}},
      {"\x1b[1;5S", {"ctrl+f4"}},
      {"\x1b[15;5~", {"ctrl+f5"}},
      {"\x1b[24;6~", {"ctrl+shift+f12"}},
      {"\x1bO5P", {"ctrl+f1"}},
      {"\x1bO2R", {"shift+f3"}},
      {"\x1b[Z", {"shift+tab"}},
      // rxvt's own forms.
      {"\x1b[2$", {"shift+ins"}},
      {"\x1b[3^", {"ctrl+del"}},
      {"\x1b[5@", {"ctrl+shift+pgup"}},
      {"\x1b[11^", {"ctrl+f1"}},
      {"\x1b[a", {"shift+up"}},
      {"\x1bOb", {"ctrl+down"}},
      {"\x1b[25~", {"shift+f3"}},
      {"\x1b[34~", {"shift+f10"}},
      {"\x1b\x1b[A", {"alt+up"}},
      {"\x1b\x1bOP", {"alt+f1"}},
      // Characters with modifiers: CSI u and xterm's modifyOtherKeys.
      {"\x1b[97;5u", {"ctrl+a"}},
      {"\x1b[65;2u", {"shift+A"}},
      {"\x1b[13;3u", {"alt+enter"}},
      {"\x1b[99;5u", {"<break>"}},
      {"\x1b[27;5;120~", {"ctrl+x"}},
      // Sequences of no key are taken whole; what follows decodes as usual.
      {"\x1b[200~a", {"a"}},
      {"\x1b[I\x1b[O", {}},
      {"\x1b[<0;10;5Mb", {"b"}},
      {"\x1b[99~", {}},
      {"\x1b[1;2Y", {}},
      {"\x1b[ qc", {"c"}},
      {"\x1bOz", {}},
      {"\x1b[65536;999999999999A", {"up"}},
      {"\x1b[1;2\x1b[B", {"down"}},
      // UTF-8 characters have no PC key and give nothing.
      {"\xc3\xa9", {}},
      {"\xe2\x82\xac"
       "a",
       {"a"}},
      {"\xf0\x9f\x98\x80"
       "b",
       {"b"}},
      {"\x80"
       "a",
       {"a"}},
      {"\xe2\x82"
       "a",
       {"a"}},
      {"\xe2\x82", {}, true},
      // Keys in a row.
      {"ab\x1b[Ac\x1bOQ\r", {"a", "b", "up", "c", "f2", "enter"}},
  };
  return cases;
}

TEST(TermKeyDecoder, BytesGiveTheirKeys) {
  for (const DecodeCase& c : decodeCases()) {
    bool pendingAfterFeed = false;
    const auto keys = decodeWhole(c.bytes, pendingAfterFeed);
    const auto expected = expectedKeys(c.keys);
    EXPECT_TRUE(sameKeys(keys, expected))
        << testing::PrintToString(c.bytes) << ": " << describe(keys) << " expected " << describe(expected);
    // Checked in both directions: a lone ESC must wait, as it may begin a sequence, but a finished
    // key must not, or it would reach the program only after a pause.
    EXPECT_EQ(pendingAfterFeed, c.waitsForFlush) << testing::PrintToString(c.bytes);
  }
}

TEST(TermKeyDecoder, SequencesSplitAnywhereDecodeAlike) {
  for (const DecodeCase& c : decodeCases()) {
    const auto keys = decodeBytewise(c.bytes);
    const auto expected = expectedKeys(c.keys);
    EXPECT_TRUE(sameKeys(keys, expected))
        << testing::PrintToString(c.bytes) << ": " << describe(keys) << " expected " << describe(expected);
  }
  // Split at every point into two reads.
  const std::string bytes = "x\x1b[1;5A\x1b[15;2~\x1bOP\xe2\x82\xac\x1b[[C";
  const auto expected = expectedKeys({"x", "ctrl+up", "shift+f5", "f1", "f3"});
  // The cut runs from 0 to the full length inclusive, so an empty first read and an empty second
  // read are tried too. The string ends in a finished sequence, so all five keys must come out
  // without a flush.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    TermKeyDecoder decoder;
    std::vector<TermKey> out;
    decoder.feed(bytes.data(), cut, out);
    decoder.feed(bytes.data() + cut, bytes.size() - cut, out);
    EXPECT_FALSE(decoder.pending());
    EXPECT_TRUE(sameKeys(out, expected)) << "cut at " << cut << ": " << describe(out);
  }
}

TEST(TermKeyDecoder, EscapeWaitsForTheFlush) {
  // One decoder serves all the stages below, so each of them also shows that the flush or key
  // before it left no state behind.
  TermKeyDecoder decoder;
  std::vector<TermKey> out;
  decoder.feed("\x1b", 1, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(decoder.pending());
  decoder.flush(out);
  EXPECT_TRUE(sameKeys(out, expectedKeys({"esc"}))) << describe(out);

  // An unfinished sequence is dropped at the flush, and decoding goes on.
  out.clear();
  // Once a parameter has arrived the bytes can no longer be Alt with a character, unlike ESC [
  // alone, which the table above expects as alt+[ after a flush.
  decoder.feed("\x1b[1;", 4, out);
  decoder.flush(out);
  EXPECT_TRUE(out.empty()) << describe(out);
  decoder.feed("q", 1, out);
  EXPECT_TRUE(sameKeys(out, expectedKeys({"q"}))) << describe(out);

  // Without a flush, ESC and the next key are Alt + that key.
  out.clear();
  decoder.feed("\x1b", 1, out);
  decoder.feed("q", 1, out);
  EXPECT_TRUE(sameKeys(out, expectedKeys({"alt+q"}))) << describe(out);
}

// The scan codes themselves, as a PC keyboard sends them.
TEST(TermKeyDecoder, EventsAreThoseOfAPcKeyboard) {
  using Codes = std::vector<int>;
  struct RawCase {
    std::string bytes;
    TermKey::Kind kind;
    Codes codes;  // prefix << 8 | code
  };
  // The codes are written out as numbers, not looked up through keys::keyEvents as in the other
  // table, so a mistake in that lookup shows here. A release is the press code plus 0x80, and
  // modifiers enclose the key: Ctrl+Up is 1D, E048, E0C8, 9D.
  const RawCase cases[] = {
      {"a", TermKey::Kind::keys, {0x1E, 0x9E}},
      {"A", TermKey::Kind::keys, {0x2A, 0x1E, 0x9E, 0xAA}},
      {"!", TermKey::Kind::keys, {0x2A, 0x02, 0x82, 0xAA}},
      {"\r", TermKey::Kind::keys, {0x1C, 0x9C}},
      {"\x11", TermKey::Kind::keys, {0x1D, 0x10, 0x90, 0x9D}},
      {"\x1bx", TermKey::Kind::keys, {0x38, 0x2D, 0xAD, 0xB8}},
      {"\x1b[3~", TermKey::Kind::keys, {0xE053, 0xE0D3}},
      {"\x1b[1;5A", TermKey::Kind::keys, {0x1D, 0xE048, 0xE0C8, 0x9D}},
      {"\x1b[1;6H", TermKey::Kind::keys, {0x1D, 0x2A, 0xE047, 0xE0C7, 0xAA, 0x9D}},
      {"\x1b[1;2P", TermKey::Kind::keys, {0x2A, 0x3B, 0xBB, 0xAA}},
      {"\x1b[24~", TermKey::Kind::keys, {0x58, 0xD8}},
      {"\x03", TermKey::Kind::breakKey, {0x1D, 0xE046, 0xE0C6, 0x9D}},
      {"\x13", TermKey::Kind::pause, {0xE145, 0xE1C5}},
  };
  for (const RawCase& c : cases) {
    bool pending = false;
    const auto keys = decodeWhole(c.bytes, pending);
    // Stops the test on a wrong count, because keys[0] is read next.
    ASSERT_EQ(keys.size(), 1u) << testing::PrintToString(c.bytes);
    EXPECT_EQ(keys[0].kind, c.kind) << testing::PrintToString(c.bytes);
    Codes codes;
    // Packs an event into one number: prefix E0 with code 48 gives 0xE048, and a code without a
    // prefix stays as it is.
    for (ScanEvent e : keys[0].events) codes.push_back(e.prefix << 8 | e.code);
    EXPECT_EQ(codes, c.codes) << testing::PrintToString(c.bytes);
  }
}

// Through the PC keyboard model: what the program's key check then reads.
TEST(TermKeyDecoder, KeysReachTheKeyCheck) {
  struct KeyCase {
    std::string bytes;
    int ascii;
    int scan;
  };
  // The modifier can change the scan value and not just the character: F1 reads 0x3B but Shift+F1
  // 0x54. Keys without a character read 0 as ascii, or 224 for the cursor keys that arrive with an
  // E0 prefix.
  const KeyCase cases[] = {
      {"q", 'q', 0x10},       {"Q", 'Q', 0x10},         {"\r", 13, 0x1C},    {"\x1b", 27, 0x01},
      {"\x11", 0x11, 0x10},   {"\x1b[A", 224, 0x48},    {"\x1bOP", 0, 0x3B}, {"\x1b[24~", 0, 0x86},
      {"\x1b[1;2P", 0, 0x54}, {"\x1b[1;5C", 224, 0x74}, {"\x1bx", 0, 0x2D},  {"\x7f", 8, 0x0E},
  };
  for (const KeyCase& c : cases) {
    // The keyboard outlives the decoder, so a key left from an earlier case would be read in place
    // of this one.
    resetKeyboard();
    bool pending = false;
    for (const TermKey& k : decodeWhole(c.bytes, pending)) {
      // Releases are sent as well as presses; without the release of Shift or Ctrl the modifier
      // would still count as held.
      for (ScanEvent e : k.events) keyboardEvent(e);
    }
    const auto key = readKey();
    ASSERT_TRUE(key) << testing::PrintToString(c.bytes);
    EXPECT_EQ(key->ascii, c.ascii) << testing::PrintToString(c.bytes);
    EXPECT_EQ(key->scan, c.scan) << testing::PrintToString(c.bytes);
    EXPECT_FALSE(keyString(*key).empty()) << testing::PrintToString(c.bytes);
    // One key must give one entry to read: its release and the events of its modifiers add none.
    EXPECT_FALSE(keyWaiting()) << testing::PrintToString(c.bytes);
  }
  resetKeyboard();
}

// Any byte stream, cut anywhere: no crash, and every key pressed is released.
TEST(TermKeyDecoder, NoiseGivesOnlyWholeKeys) {
  // The seed is fixed, so a failing round can be run again. The generator's output is set by the
  // C++ standard, and reducing it with % avoids the distribution classes, whose results differ
  // between libraries.
  std::mt19937 rng(20240611);
  const std::string alphabet = "\x1b[O;~0123456789ABCDHFPQRSZu$^@a\x03\x13\x7f\r\xc3\xa9\xe2\x80";
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    const int length = static_cast<int>(rng() % 64);
    for (int i = 0; i < length; ++i) {
      // Three bytes in four come from the alphabet, whose members open, continue or end sequences,
      // so that near misses are frequent; the rest may have any of the 256 values.
      bytes += (rng() % 4 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    }
    TermKeyDecoder decoder;
    std::vector<TermKey> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
      // Reads of one to five bytes, cut down at the end of the string.
      const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1 + rng() % 5);
      decoder.feed(bytes.data() + at, n, out);
      at += n;
      // A flush at a random point stands for a pause in the middle of a sequence.
      if (rng() % 3 == 0) decoder.flush(out);
    }
    decoder.flush(out);
    EXPECT_FALSE(decoder.pending());
    for (const TermKey& k : out) {
      ASSERT_FALSE(k.events.empty());
      // The keys held down, used as a stack: releases must come in the reverse order of the
      // presses. For Ctrl+Up, 1D and then E048 go on; E0C8 takes off E048, and 9D takes off 1D.
      std::vector<int> held;
      for (ScanEvent e : k.events) {
        const int id = e.prefix << 8 | e.key();
        if (!e.released()) {
          held.push_back(id);
        } else {
          ASSERT_FALSE(held.empty()) << describe({k});
          EXPECT_EQ(held.back(), id) << describe({k});
          held.pop_back();
        }
      }
      // A key still held here would stay down for the program that receives the events.
      EXPECT_TRUE(held.empty()) << describe({k});
    }
  }
}

}  // namespace
}  // namespace vw::terminal
