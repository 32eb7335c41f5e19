/*
 * Feeds raw scan events to the keyboard service and checks which key entries come out of its
 * buffer, which state flags change, and which string keyString makes of an entry. The helpers
 * build press and release events and send them through keyboardEvent; holds then empties the
 * buffer through readKey and compares ascii and scan pairs in order. The keyboard's state is
 * shared by the whole program, so the BiosKeyboard fixture resets it around its tests, and loops
 * over tables of cases reset it again between rows. Lock states have to be set after such a reset,
 * because the reset clears them. The last tests go one step further, from buffer entries to key
 * strings, first on entries written by hand and then on keys actually typed.
 */
#include "services/keyboard.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace vw {
namespace {

// The two Shift keys have codes of their own, while left and right Ctrl share 0x1D and left and
// right Alt share 0x38, told apart only by the prefix. A test that mixes the sides therefore also
// checks that the prefix is looked at.
constexpr ScanEvent lShift{prefixNone, 0x2A};
constexpr ScanEvent rShift{prefixNone, 0x36};
constexpr ScanEvent lCtrl{prefixNone, 0x1D};
constexpr ScanEvent rCtrl{prefixGrey, 0x1D};
constexpr ScanEvent lAlt{prefixNone, 0x38};
constexpr ScanEvent rAlt{prefixGrey, 0x38};

constexpr ScanEvent key(std::uint8_t code) { return {prefixNone, code}; }
constexpr ScanEvent greyKey(std::uint8_t code) { return {prefixGrey, code}; }
// Keeps the prefix, so the release belongs to the same physical key as the press: right Ctrl goes
// down and up under prefixGrey. The OR sets only the release bit, as 0x2A becomes 0xAA. It
// promotes to int, hence the cast back, which brace initialisation needs to avoid a narrowing
// error.
constexpr ScanEvent up(ScanEvent make) { return {make.prefix, static_cast<std::uint8_t>(make.code | releaseBit)}; }

// Sends the release straight after the press, so that the next press of the same key counts as a
// new one and not as a repeat. Tests that need a held key call keyboardEvent themselves.
void tap(ScanEvent make) {
  keyboardEvent(make);
  keyboardEvent(up(make));
}

// Modifiers pressed in order, the key tapped, modifiers released in reverse.
void typeWith(const std::vector<ScanEvent>& modifiers, ScanEvent make) {
  // An empty list is fine: both loops are skipped and the key is tapped alone.
  for (ScanEvent m : modifiers) keyboardEvent(m);
  tap(make);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) keyboardEvent(up(*it));
}

// Takes the entries out as it reads them, oldest first, until readKey returns nothing. Afterwards
// the buffer is empty.
std::vector<BiosKey> drain() {
  std::vector<BiosKey> keys;
  while (auto k = readKey()) keys.push_back(*k);
  return keys;
}

::testing::AssertionResult holds(std::initializer_list<BiosKey> expected) {
  // Checking uses up the buffer, so a second call in the same test sees only keys typed since the
  // first. It also means that leftover keys count as a failure, because the sizes must match.
  const std::vector<BiosKey> got = drain();
  bool same = got.size() == expected.size();
  // A size mismatch leaves same false from the start and the loop does not run, so expected is not
  // indexed past its end.
  for (std::size_t i = 0; same && i < got.size(); ++i) {
    same = got[i].ascii == expected.begin()[i].ascii && got[i].scan == expected.begin()[i].scan;
  }
  if (same) return ::testing::AssertionSuccess();
  auto text = [](auto keys) {
    std::string s;
    // One entry such as " 1E/07" takes six characters and the terminator, well within the sixteen.
    char buf[16];
    for (const BiosKey& k : keys) {
      std::snprintf(buf, sizeof buf, " %02X/%02X", k.ascii, k.scan);
      s += buf;
    }
    return s.empty() ? std::string(" (none)") : s;
  };
  return ::testing::AssertionFailure() << "buffer held" << text(got) << ", expected"
                                       << text(std::vector<BiosKey>(expected));
}

class BiosKeyboard : public ::testing::Test {
 protected:
  // The service keeps one state for the program, not one per fixture object. Resetting before and
  // after a test keeps held modifiers, locks and waiting keys from leaking into the next one, also
  // when an assertion ends a test early.
  void SetUp() override { resetKeyboard(); }
  void TearDown() override { resetKeyboard(); }
};

// One row: the lock states to start from, the modifiers held, the key tapped, and the single
// buffer entry this must leave. No expected value means that the buffer must stay empty, which
// differs from an entry with zero ascii and zero scan.
struct TranslationCase {
  const char* what;
  bool numLock;
  bool capsLock;
  std::vector<ScanEvent> modifiers;
  ScanEvent make;
  std::optional<BiosKey> expected;
};

// Expected pairs are ascii first, then scan. Ctrl with a letter gives its place in the alphabet,
// so Z is 0x1A. Some scans are moved rather than kept: Alt with the digit row adds 0x76 (1: 0x02
// to 0x78, 0: 0x0B to 0x81), and F1 to F10 add 0x19 with Shift, 0x23 with Ctrl and 0x2D with Alt,
// so Shift+F10 is 0x44 + 0x19 = 0x5D. Alt with keypad digits has no rows here, since those build a
// code that is typed only when Alt goes up.
const std::vector<TranslationCase> translationCases = {
    // Letters.
    {"a", false, false, {}, key(0x1E), BiosKey{'a', 0x1E}},
    {"shift a", false, false, {lShift}, key(0x1E), BiosKey{'A', 0x1E}},
    {"right shift m", false, false, {rShift}, key(0x32), BiosKey{'M', 0x32}},
    {"caps a", false, true, {}, key(0x1E), BiosKey{'A', 0x1E}},
    {"caps shift a", false, true, {lShift}, key(0x1E), BiosKey{'a', 0x1E}},
    {"ctrl a", false, false, {lCtrl}, key(0x1E), BiosKey{0x01, 0x1E}},
    {"right ctrl z", false, false, {rCtrl}, key(0x2C), BiosKey{0x1A, 0x2C}},
    {"caps ctrl p", false, true, {lCtrl}, key(0x19), BiosKey{0x10, 0x19}},
    {"alt q", false, false, {lAlt}, key(0x10), BiosKey{0, 0x10}},
    {"right alt l", false, false, {rAlt}, key(0x26), BiosKey{0, 0x26}},
    {"ctrl alt a is the Alt form", false, false, {lCtrl, lAlt}, key(0x1E), BiosKey{0, 0x1E}},
    // Digits and punctuation; Caps Lock leaves them alone.
    {"1", false, false, {}, key(0x02), BiosKey{'1', 0x02}},
    {"caps 1", false, true, {}, key(0x02), BiosKey{'1', 0x02}},
    {"shift 1", false, false, {lShift}, key(0x02), BiosKey{'!', 0x02}},
    {"shift 2", false, false, {lShift}, key(0x03), BiosKey{'@', 0x03}},
    {"shift 0", false, false, {rShift}, key(0x0B), BiosKey{')', 0x0B}},
    {"ctrl 2", false, false, {lCtrl}, key(0x03), BiosKey{0, 0x03}},
    {"ctrl 6", false, false, {lCtrl}, key(0x07), BiosKey{0x1E, 0x07}},
    {"ctrl 1", false, false, {lCtrl}, key(0x02), std::nullopt},
    {"ctrl minus", false, false, {lCtrl}, key(0x0C), BiosKey{0x1F, 0x0C}},
    {"alt 1", false, false, {lAlt}, key(0x02), BiosKey{0, 0x78}},
    {"alt 0", false, false, {lAlt}, key(0x0B), BiosKey{0, 0x81}},
    {"alt equals", false, false, {lAlt}, key(0x0D), BiosKey{0, 0x83}},
    {"shift equals", false, false, {lShift}, key(0x0D), BiosKey{'+', 0x0D}},
    {"slash", false, false, {}, key(0x35), BiosKey{'/', 0x35}},
    {"caps shift slash", false, true, {lShift}, key(0x35), BiosKey{'?', 0x35}},
    {"shift quote", false, false, {lShift}, key(0x28), BiosKey{'"', 0x28}},
    {"backquote", false, false, {}, key(0x29), BiosKey{'`', 0x29}},
    {"shift backslash", false, false, {lShift}, key(0x2B), BiosKey{'|', 0x2B}},
    {"ctrl [", false, false, {lCtrl}, key(0x1A), BiosKey{0x1B, 0x1A}},
    {"ctrl backslash", false, false, {lCtrl}, key(0x2B), BiosKey{0x1C, 0x2B}},
    {"ctrl ]", false, false, {lCtrl}, key(0x1B), BiosKey{0x1D, 0x1B}},
    {"alt comma", false, false, {lAlt}, key(0x33), BiosKey{0, 0x33}},
    // Enter, Esc, Backspace, Tab, space.
    {"enter", false, false, {}, key(0x1C), BiosKey{0x0D, 0x1C}},
    {"ctrl enter", false, false, {lCtrl}, key(0x1C), BiosKey{0x0A, 0x1C}},
    {"alt enter", false, false, {lAlt}, key(0x1C), BiosKey{0, 0x1C}},
    {"esc", false, false, {}, key(0x01), BiosKey{0x1B, 0x01}},
    {"alt esc", false, false, {lAlt}, key(0x01), BiosKey{0, 0x01}},
    {"backspace", false, false, {}, key(0x0E), BiosKey{0x08, 0x0E}},
    {"ctrl backspace", false, false, {lCtrl}, key(0x0E), BiosKey{0x7F, 0x0E}},
    {"alt backspace", false, false, {lAlt}, key(0x0E), BiosKey{0, 0x0E}},
    {"tab", false, false, {}, key(0x0F), BiosKey{0x09, 0x0F}},
    {"shift tab", false, false, {lShift}, key(0x0F), BiosKey{0, 0x0F}},
    {"ctrl tab", false, false, {lCtrl}, key(0x0F), BiosKey{0, 0x94}},
    {"alt tab", false, false, {lAlt}, key(0x0F), BiosKey{0, 0xA5}},
    {"ctrl space", false, false, {lCtrl}, key(0x39), BiosKey{' ', 0x39}},
    // Function keys.
    {"f1", false, false, {}, key(0x3B), BiosKey{0, 0x3B}},
    {"shift f1", false, false, {lShift}, key(0x3B), BiosKey{0, 0x54}},
    {"ctrl f1", false, false, {lCtrl}, key(0x3B), BiosKey{0, 0x5E}},
    {"alt f1", false, false, {lAlt}, key(0x3B), BiosKey{0, 0x68}},
    {"shift f10", false, false, {lShift}, key(0x44), BiosKey{0, 0x5D}},
    {"alt f10", false, false, {lAlt}, key(0x44), BiosKey{0, 0x71}},
    {"f11", false, false, {}, key(0x57), BiosKey{0, 0x85}},
    {"shift f12", false, false, {lShift}, key(0x58), BiosKey{0, 0x88}},
    {"ctrl f11", false, false, {lCtrl}, key(0x57), BiosKey{0, 0x89}},
    {"alt f12", false, false, {lAlt}, key(0x58), BiosKey{0, 0x8C}},
    // Keypad: Num Lock, and Shift turning it round.
    {"kp8", false, false, {}, key(0x48), BiosKey{0, 0x48}},
    {"num kp8", true, false, {}, key(0x48), BiosKey{'8', 0x48}},
    {"num shift kp8", true, false, {lShift}, key(0x48), BiosKey{0, 0x48}},
    {"shift kp8", false, false, {rShift}, key(0x48), BiosKey{'8', 0x48}},
    {"kp5", false, false, {}, key(0x4C), BiosKey{0, 0x4C}},
    {"num kp5", true, false, {}, key(0x4C), BiosKey{'5', 0x4C}},
    {"kp7", false, false, {}, key(0x47), BiosKey{0, 0x47}},
    {"kp3", false, false, {}, key(0x51), BiosKey{0, 0x51}},
    {"num kp1", true, false, {}, key(0x4F), BiosKey{'1', 0x4F}},
    {"kp dot", false, false, {}, key(0x53), BiosKey{0, 0x53}},
    {"num kp dot", true, false, {}, key(0x53), BiosKey{'.', 0x53}},
    {"num kp0", true, false, {}, key(0x52), BiosKey{'0', 0x52}},
    {"kp minus", false, false, {}, key(0x4A), BiosKey{'-', 0x4A}},
    {"kp plus", true, false, {lShift}, key(0x4E), BiosKey{'+', 0x4E}},
    {"kp star", false, false, {}, key(0x37), BiosKey{'*', 0x37}},
    {"ctrl kp star", false, false, {lCtrl}, key(0x37), BiosKey{0, 0x96}},
    {"alt kp minus", false, false, {lAlt}, key(0x4A), BiosKey{0, 0x4A}},
    {"alt kp dot", false, false, {lAlt}, key(0x53), std::nullopt},
    // Ctrl with the keypad, whatever Num Lock says.
    {"ctrl kp up", true, false, {lCtrl}, key(0x48), BiosKey{0, 0x8D}},
    {"ctrl kp left", false, false, {lCtrl}, key(0x4B), BiosKey{0, 0x73}},
    {"ctrl kp right", false, false, {lCtrl}, key(0x4D), BiosKey{0, 0x74}},
    {"ctrl kp end", false, false, {lCtrl}, key(0x4F), BiosKey{0, 0x75}},
    {"ctrl kp pgdn", false, false, {lCtrl}, key(0x51), BiosKey{0, 0x76}},
    {"ctrl kp home", false, false, {lCtrl}, key(0x47), BiosKey{0, 0x77}},
    {"ctrl kp pgup", false, false, {lCtrl}, key(0x49), BiosKey{0, 0x84}},
    {"ctrl kp centre", false, false, {lCtrl}, key(0x4C), BiosKey{0, 0x8F}},
    {"ctrl kp down", false, false, {lCtrl}, key(0x50), BiosKey{0, 0x91}},
    {"ctrl kp ins", false, false, {lCtrl}, key(0x52), BiosKey{0, 0x92}},
    {"ctrl kp del", false, false, {lCtrl}, key(0x53), BiosKey{0, 0x93}},
    // Grey keys: 224 and their scan code, untouched by Num Lock and Shift.
    {"grey up", false, false, {}, greyKey(0x48), BiosKey{0xE0, 0x48}},
    {"num grey up", true, false, {}, greyKey(0x48), BiosKey{0xE0, 0x48}},
    {"shift grey home", false, false, {lShift}, greyKey(0x47), BiosKey{0xE0, 0x47}},
    {"grey pgdn", true, false, {rShift}, greyKey(0x51), BiosKey{0xE0, 0x51}},
    {"grey del", false, false, {}, greyKey(0x53), BiosKey{0xE0, 0x53}},
    {"ctrl grey up", false, false, {lCtrl}, greyKey(0x48), BiosKey{0xE0, 0x8D}},
    {"ctrl grey left", false, false, {rCtrl}, greyKey(0x4B), BiosKey{0xE0, 0x73}},
    {"ctrl grey pgup", false, false, {lCtrl}, greyKey(0x49), BiosKey{0xE0, 0x84}},
    {"ctrl grey ins", false, false, {lCtrl}, greyKey(0x52), BiosKey{0xE0, 0x92}},
    {"alt grey home", false, false, {lAlt}, greyKey(0x47), BiosKey{0, 0x97}},
    {"alt grey up", false, false, {lAlt}, greyKey(0x48), BiosKey{0, 0x98}},
    {"alt grey pgup", false, false, {rAlt}, greyKey(0x49), BiosKey{0, 0x99}},
    {"alt grey left", false, false, {lAlt}, greyKey(0x4B), BiosKey{0, 0x9B}},
    {"alt grey right", false, false, {lAlt}, greyKey(0x4D), BiosKey{0, 0x9D}},
    {"alt grey end", false, false, {lAlt}, greyKey(0x4F), BiosKey{0, 0x9F}},
    {"alt grey down", false, false, {lAlt}, greyKey(0x50), BiosKey{0, 0xA0}},
    {"alt grey pgdn", false, false, {lAlt}, greyKey(0x51), BiosKey{0, 0xA1}},
    {"alt grey ins", false, false, {lAlt}, greyKey(0x52), BiosKey{0, 0xA2}},
    {"alt grey del", false, false, {lAlt}, greyKey(0x53), BiosKey{0, 0xA3}},
    {"grey enter", false, false, {}, greyKey(0x1C), BiosKey{0x0D, 0xE0}},
    {"ctrl grey enter", false, false, {lCtrl}, greyKey(0x1C), BiosKey{0x0A, 0xE0}},
    {"alt grey enter", false, false, {lAlt}, greyKey(0x1C), BiosKey{0, 0xA6}},
    {"grey slash", false, false, {lShift}, greyKey(0x35), BiosKey{'/', 0xE0}},
    {"ctrl grey slash", false, false, {lCtrl}, greyKey(0x35), BiosKey{0, 0x95}},
    {"alt grey slash", false, false, {lAlt}, greyKey(0x35), BiosKey{0, 0xA4}},
    // Keys that leave nothing.
    {"ctrl alt del", false, false, {lCtrl, lAlt}, key(0x53), std::nullopt},
    {"ctrl alt grey del", false, false, {rCtrl, rAlt}, greyKey(0x53), std::nullopt},
    {"caps lock", false, false, {}, key(0x3A), std::nullopt},
    {"shift alone", false, false, {}, lShift, std::nullopt},
    {"windows key", false, false, {}, greyKey(0x5B), std::nullopt},
    {"print screen", false, false, {}, greyKey(0x37), std::nullopt},
    {"ctrl print screen", false, false, {lCtrl}, greyKey(0x37), BiosKey{0, 0x72}},
    {"pause", false, false, {}, ScanEvent{prefixPause, 0x45}, std::nullopt},
};

// Runs the table row by row with non-fatal checks, so one wrong row is reported under its name and
// the rest still run.
TEST_F(BiosKeyboard, TranslatesKeysAsTheBiosDoes) {
  for (const TranslationCase& c : translationCases) {
    SCOPED_TRACE(c.what);
    // The fixture's SetUp runs once for the whole table, so each row has to clear what the row
    // before left, such as the Caps Lock flag that the "caps lock" row turns on.
    resetKeyboard();
    setLockStates(c.numLock, c.capsLock, false);
    typeWith(c.modifiers, c.make);
    if (c.expected) {
      EXPECT_TRUE(holds({*c.expected}));
    } else {
      EXPECT_TRUE(holds({}));
    }
    // Every modifier has been let go again.
    EXPECT_FALSE(keyboardState().flags.leftShift || keyboardState().flags.rightShift || keyboardState().flags.ctrl ||
                 keyboardState().flags.alt);
  }
}

// Indexed by the digit itself: 0 is at 0x52, 7 at 0x47. The order is not regular because the
// keypad's rows run 7-8-9, 4-5-6, 1-2-3 from top to bottom.
constexpr std::uint8_t keypadScan[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};

// Holds the given Alt key over all the digits; letting it go is what puts the code in the buffer.
// The string may hold only '0' to '9', since each character is turned straight into an index of
// keypadScan.
void typeAltCode(ScanEvent alt, const std::string& digits) {
  keyboardEvent(alt);
  for (char d : digits) tap(key(keypadScan[d - '0']));
  keyboardEvent(up(alt));
}

// Digits build a decimal number kept to one byte: 3, 32, then 321, which is 321 - 256 = 65 and
// types 'A'. A result of zero types nothing, whether it comes from "0", from "256" wrapping round
// or from no digits at all. Num Lock makes no difference, and a leading zero is harmless.
TEST_F(BiosKeyboard, AltKeypadDigitsTypeTheirCodeWhenAltIsLetGo) {
  struct Case {
    std::string digits;
    bool numLock;
    std::optional<std::uint8_t> code;
  };
  const Case cases[] = {
      {"65", false, 65},         {"065", true, 65},          {"321", false, 65},  // 321 mod 256
      {"253", false, 253},       {"224", true, 224},         {"240", false, 240},
      {"7", false, 7},           {"0", false, std::nullopt}, {"256", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("alt + " + c.digits);
    resetKeyboard();
    setLockStates(c.numLock, false, false);
    // Spelled out instead of calling typeAltCode, because the buffer has to be looked at between
    // the last digit and the release of Alt.
    keyboardEvent(lAlt);
    for (char d : c.digits) tap(key(keypadScan[d - '0']));
    EXPECT_FALSE(keyWaiting()) << "nothing comes before Alt is let go";
    keyboardEvent(up(lAlt));
    if (c.code) {
      // A scan of 0 marks a key typed by its code; no key of the translation table yields that.
      EXPECT_TRUE(holds({BiosKey{*c.code, 0}}));
    } else {
      EXPECT_TRUE(holds({}));
    }
  }
}

// If the second code went on from the first, it would be 6667, which is 11 modulo 256, and not 67
// for 'C'. The state checks at the end make sure that typing a code also clears the number and the
// mark that digits were seen.
TEST_F(BiosKeyboard, AltCodeEndsWithEitherAltAndStartsAfreshEachTime) {
  typeAltCode(rAlt, "66");
  typeAltCode(lAlt, "67");
  EXPECT_TRUE(holds({BiosKey{'B', 0}, BiosKey{'C', 0}}));
  EXPECT_EQ(keyboardState().altCode, 0);
  EXPECT_FALSE(keyboardState().altDigits);
}

// The 6 is dropped by Alt+X and the first 5 by grey Home, both of which are buffered at once in
// their Alt form. Only the last 5 is left when Alt goes up, giving 05/00. Had the digits been
// kept, 655 modulo 256 would have typed 143.
TEST_F(BiosKeyboard, OtherKeysWithAltAbandonTheCode) {
  keyboardEvent(lAlt);
  tap(key(0x4D));         // 6
  tap(key(0x2D));         // Alt+X
  tap(key(0x4C));         // 5: a new code
  tap(greyKey(0x47));     // grey Home is no digit: Alt form, code abandoned
  keyboardEvent(lShift);  // modifiers do not disturb a code
  tap(key(0x4C));
  // Shift goes up while the 5 is pending, so this release must leave the code alone too, or the
  // final entry would be lost.
  keyboardEvent(up(lShift));
  keyboardEvent(up(lAlt));
  EXPECT_TRUE(holds({BiosKey{0, 0x2D}, BiosKey{0, 0x97}, BiosKey{5, 0}}));
}

// The flag is followed through press, repeat, release, second tap and a tap under Alt: on, on, on,
// off, on. A repeat arrives as another press without a release between, so the service has to
// remember that the key is down.
TEST_F(BiosKeyboard, LockKeysToggleOnTheFirstPressOnly) {
  struct Lock {
    std::uint8_t code;
    // A pointer to member lets one loop read whichever flag belongs to the row's key.
    bool ShiftFlags::*flag;
  };
  const Lock locks[] = {{0x3A, &ShiftFlags::capsLock}, {0x45, &ShiftFlags::numLock}, {0x46, &ShiftFlags::scrollLock}};
  for (const Lock& l : locks) {
    SCOPED_TRACE(l.code);
    resetKeyboard();
    // A reference into the live state, so the checks below see each change. A copy would keep the
    // values from just after the reset.
    ShiftFlags& flags = keyboardState().flags;
    keyboardEvent(key(l.code));
    EXPECT_TRUE(flags.*l.flag);
    keyboardEvent(key(l.code));  // the key repeating while held
    EXPECT_TRUE(flags.*l.flag);
    // This release is what lets the next tap count as a new press and turn the lock off.
    keyboardEvent(up(key(l.code)));
    EXPECT_TRUE(flags.*l.flag);
    tap(key(l.code));
    EXPECT_FALSE(flags.*l.flag);
    typeWith({lAlt}, key(l.code));
    EXPECT_TRUE(flags.*l.flag) << "Alt does not stop a lock key";
    EXPECT_FALSE(keyWaiting());
  }
}

// With Ctrl held, the Caps Lock and Num Lock codes must neither change their flags nor leave an
// entry, whichever Ctrl key is used.
TEST_F(BiosKeyboard, CtrlWithLockKeysTogglesNothing) {
  typeWith({lCtrl}, key(0x3A));
  typeWith({rCtrl}, key(0x45));  // the BIOS's pause, left out
  EXPECT_FALSE(keyboardState().flags.capsLock);
  EXPECT_FALSE(keyboardState().flags.numLock);
  EXPECT_FALSE(keyWaiting());
}

// The waiting a and b are thrown away and a single 00/00 entry takes their place. The grey and the
// plain form of 0x46 must both do this under Ctrl, and the grey one must not toggle Scroll Lock on
// the way. The first holds empties the buffer, so the second one sees only the second break.
TEST_F(BiosKeyboard, CtrlBreakEmptiesTheBufferAndLeavesANullKey) {
  tap(key(0x1E));
  tap(key(0x30));
  typeWith({lCtrl}, greyKey(0x46));
  EXPECT_FALSE(keyboardState().flags.scrollLock);
  EXPECT_TRUE(holds({BiosKey{0, 0}}));
  typeWith({lCtrl}, key(0x46));
  EXPECT_TRUE(holds({BiosKey{0, 0}}));
}

// Insert changes its flag and is buffered as well, unlike the lock keys. The flag follows what the
// key means at that moment: the keypad key toggles it as Ins but not as the digit 0, so Num Lock
// and Shift together decide.
TEST_F(BiosKeyboard, InsertTogglesAndIsStillBuffered) {
  ShiftFlags& flags = keyboardState().flags;
  keyboardEvent(greyKey(0x52));
  EXPECT_TRUE(flags.insert);
  keyboardEvent(greyKey(0x52));  // repeat: neither toggled nor buffered again
  keyboardEvent(up(greyKey(0x52)));
  EXPECT_TRUE(flags.insert);
  // Two presses arrived without a release between them, yet just one entry is expected.
  EXPECT_TRUE(holds({BiosKey{0xE0, 0x52}}));

  tap(key(0x52));  // keypad Ins, Num Lock off
  EXPECT_FALSE(flags.insert);
  EXPECT_TRUE(holds({BiosKey{0, 0x52}}));

  setLockStates(true, false, false);
  tap(key(0x52));  // a 0 with Num Lock
  EXPECT_FALSE(flags.insert);
  typeWith({lShift}, key(0x52));  // Shift makes it Ins again
  EXPECT_TRUE(flags.insert);
  typeWith({lCtrl}, greyKey(0x52));
  typeWith({lAlt}, greyKey(0x52));
  EXPECT_TRUE(flags.insert) << "Ctrl+Ins and Alt+Ins do not toggle";
  // Nothing was drained since Num Lock was set, so the four presses are checked together, in
  // order: the digit, the keypad Ins, then the Ctrl and Alt forms.
  EXPECT_TRUE(holds({BiosKey{'0', 0x52}, BiosKey{0, 0x52}, BiosKey{0xE0, 0x92}, BiosKey{0, 0xA2}}));
}

// Letting left Ctrl go must not clear the flag while right Ctrl is down, so the first c is still
// 0x03. The second c comes after both are up and is a plain letter. One shared down mark for both
// keys would fail here.
TEST_F(BiosKeyboard, CtrlStaysWhileEitherCtrlKeyIsDown) {
  keyboardEvent(lCtrl);
  keyboardEvent(rCtrl);
  keyboardEvent(up(lCtrl));
  tap(key(0x2E));  // c
  keyboardEvent(up(rCtrl));
  tap(key(0x2E));
  EXPECT_TRUE(holds({BiosKey{0x03, 0x2E}, BiosKey{'c', 0x2E}}));
}

// The prefixed 2A must not act as Shift, so the a after it stays lower case. The prefixed AA must
// not release the real left Shift, so the last letter is a capital.
TEST_F(BiosKeyboard, GreyKeysShiftCodesAreIgnored) {
  // A keyboard may wrap a grey key in E0 2A / E0 AA; it is not a Shift.
  keyboardEvent(greyKey(0x2A));
  tap(greyKey(0x48));
  tap(key(0x1E));
  // 0xAA already carries the release bit, so this is a release event without going through up.
  keyboardEvent(greyKey(0xAA));
  keyboardEvent(lShift);
  keyboardEvent(greyKey(0xAA));  // nor does it let a real Shift go
  tap(key(0x1E));
  keyboardEvent(up(lShift));
  EXPECT_TRUE(holds({BiosKey{0xE0, 0x48}, BiosKey{'a', 0x1E}, BiosKey{'A', 0x1E}}));
}

// Pause arrives with the same code, 0x45, as Num Lock and differs only in its prefix. Judging by
// the code alone would toggle Num Lock on the press; 0xC5 is the matching release.
TEST_F(BiosKeyboard, PauseKeyEventsAreLeftToTheHook) {
  keyboardEvent({prefixPause, 0x45});
  keyboardEvent({prefixPause, 0xC5});
  EXPECT_FALSE(keyboardState().flags.numLock);
  EXPECT_FALSE(keyWaiting());
}

// Sixteen letters are typed and the last, 0x23, is the one lost: a full buffer refuses the new key
// and keeps the old ones. Reading back then gives the first fifteen in the order typed.
TEST_F(BiosKeyboard, BufferHoldsFifteenKeysAndDropsTheRest) {
  const std::uint8_t letters[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                  0x18, 0x19, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23};
  for (std::uint8_t code : letters) tap(key(code));
  EXPECT_EQ(keysWaiting(), 15u);
  for (std::size_t i = 0; i < 15; ++i) {
    const auto k = readKey();
    // Fatal on purpose, since k is dereferenced on the next line.
    ASSERT_TRUE(k);
    EXPECT_EQ(k->scan, letters[i]) << "entry " << i;
  }
  EXPECT_FALSE(readKey());
  EXPECT_FALSE(keyWaiting());
  EXPECT_EQ(keysWaiting(), 0u);
}

TEST_F(BiosKeyboard, BufferKeepsOrderAcrossTheRingsEnd) {
  // Keep three keys waiting while the ring turns over several times.
  std::uint8_t next = 0, expected = 0;
  // Runs through the codes 0x10 to 0x19 over and over, so position n must come back as 0x10 + n %
  // 10. The counter ends at 63, below the 256 where a byte would wrap and break the cycle of ten.
  auto typeOne = [&next] { tap(key(static_cast<std::uint8_t>(0x10 + next++ % 10))); };
  for (int i = 0; i < 3; ++i) typeOne();
  for (int i = 0; i < 40; ++i) {
    // Typing before reading brings the count to four and back to three, so the ring's read and
    // write places move on together without the buffer running empty.
    typeOne();
    const auto k = readKey();
    ASSERT_TRUE(k);
    // The argument is evaluated once by the macro, so the increment inside it is sound.
    EXPECT_EQ(k->scan, 0x10 + expected++ % 10);
    EXPECT_EQ(keysWaiting(), 3u);
  }
  // A full ring after the turn still drops the sixteenth key.
  for (int i = 0; i < 20; ++i) typeOne();
  // Three keys were waiting and twenty more are typed: twelve fit and eight are dropped.
  EXPECT_EQ(keysWaiting(), 15u);
  const auto k = readKey();
  ASSERT_TRUE(k);
  // Forty keys have been read, so the oldest one left is number 40, counted from zero, with code
  // 0x10. An overflow that overwrote old entries would show here.
  EXPECT_EQ(k->scan, 0x10 + expected % 10);
}

// A flush empties the buffer and typing goes on as before. A reset must also clear locks, held
// modifiers, the Insert flag and a half-typed Alt code, even though the keys for Ctrl and Alt have
// not been released.
TEST_F(BiosKeyboard, FlushAndResetEmptyTheBuffer) {
  tap(key(0x1E));
  tap(key(0x1F));
  flushKeyboard();
  EXPECT_FALSE(keyWaiting());
  EXPECT_FALSE(readKey());
  tap(key(0x20));
  EXPECT_TRUE(holds({BiosKey{'d', 0x20}}));

  setLockStates(true, true, true);
  keyboardEvent(lCtrl);
  keyboardEvent(lAlt);
  tap(key(0x4D));
  tap(greyKey(0x52));
  resetKeyboard();
  const KeyboardState& s = keyboardState();
  EXPECT_FALSE(s.flags.numLock || s.flags.capsLock || s.flags.scrollLock || s.flags.ctrl || s.flags.alt ||
               s.flags.insert);
  EXPECT_FALSE(s.altDigits);
  EXPECT_FALSE(keyWaiting());
  keyboardEvent(up(lAlt));  // the Alt let go after a reset types no old code
  // A plain lower case a shows that neither Caps Lock nor the Ctrl pressed before the reset still
  // has any effect.
  tap(key(0x1E));
  EXPECT_TRUE(holds({BiosKey{'a', 0x1E}}));
}

// A buffer entry and the string keyString must give for it: one character, a zero byte followed by
// the scan code, or nothing.
struct KeyStringCase {
  const char* what;
  BiosKey key;
  std::string expected;
};

// Calls keyString directly on hand-made entries, so neither the buffer nor the fixture is needed.
// An ascii of 0xE0 with a scan code is treated as an extended key, so grey Up gives a zero byte
// and 'H'. The scan also matters for 240: with scan 0x1A it is an ordinary character, with scan 0
// it gives nothing.
TEST(KeyString, ReadsBufferEntriesAsTheKeyCheckDoes) {
  using namespace std::string_literals;
  // The s suffix is needed wherever the text starts with a zero byte: built from a plain literal,
  // the string would stop there and be empty, and the row would expect the wrong thing.
  const KeyStringCase cases[] = {
      {"a", {'a', 0x1E}, "a"},
      {"Ctrl+C", {0x03, 0x2E}, "\x03"},
      {"grey Enter", {0x0D, 0xE0}, "\r"},
      {"grey slash", {'/', 0xE0}, "/"},
      {"Alt+65 on the keypad", {'A', 0}, "A"},
      {"240 typed elsewhere", {240, 0x1A}, "\xF0"},
      {"F1", {0, 0x3B}, "\0;"s},
      {"grey Up", {0xE0, 0x48}, "\0H"s},
      {"Ctrl+2", {0, 0x03}, "\0\x03"s},
      {"Shift+Tab", {0, 0x0F}, "\0\x0F"s},
      {"Alt+P", {0, 0x19}, "\0\x19"s},
      {"Alt+A", {0, 0x1E}, "\0\x1E"s},
      {"Alt+M", {0, 0x32}, "\0\x32"s},
      {"F10", {0, 0x44}, "\0\x44"s},
      {"keypad Home", {0, 0x47}, "\0\x47"s},
      {"keypad End", {0, 0x4F}, "\0\x4F"s},
      {"Alt+F12", {0, 0x8C}, "\0\x8C"s},
      {"Ctrl+grey PgUp", {0xE0, 0x84}, "\0\x84"s},
      // Taken from the buffer, reported as nothing.
      {"Alt+Esc", {0, 0x01}, ""},
      {"Alt+Backspace", {0, 0x0E}, ""},
      {"Alt+[", {0, 0x1A}, ""},
      {"Alt+Enter", {0, 0x1C}, ""},
      {"Alt+;", {0, 0x27}, ""},
      {"Alt+comma", {0, 0x33}, ""},
      {"Alt+keypad minus", {0, 0x4A}, ""},
      {"keypad centre", {0, 0x4C}, ""},
      {"Alt+keypad plus", {0, 0x4E}, ""},
      {"Ctrl+Up", {0, 0x8D}, ""},
      {"Ctrl+grey Up", {0xE0, 0x8D}, ""},
      {"Alt+grey Up", {0, 0x98}, ""},
      {"Ctrl+Tab", {0, 0x94}, ""},
      {"Break's null key", {0, 0}, ""},
      {"Alt+253 on the keypad", {253, 0}, ""},
      {"Alt+224 on the keypad", {224, 0}, ""},
      {"Alt+240 on the keypad", {240, 0}, ""},
  };
  for (const KeyStringCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(keyString(c.key), c.expected);
  }
}

// Takes real key presses all the way to strings. Nine entries are queued before the first is read,
// which stays within the fifteen the buffer holds.
TEST_F(BiosKeyboard, TypedKeysReachTheKeyCheck) {
  typeAltCode(lAlt, "253");
  typeAltCode(lAlt, "224");
  typeAltCode(lAlt, "240");
  typeWith({lAlt}, key(0x01));
  tap(key(0x4C));
  typeWith({lCtrl}, greyKey(0x48));
  tap(key(0x3B));
  tap(greyKey(0x48));
  typeAltCode(lAlt, "97");
  // The length is given because the text begins with a zero byte. The six empty strings stand for
  // the three Alt codes, Alt+Esc, keypad centre and Ctrl with grey Up.
  const std::string expected[] = {"", "", "", "", "", "", std::string("\0;", 2), std::string("\0H", 2), "a"};
  for (const std::string& s : expected) {
    const auto k = readKey();
    // The entry must exist even where its string is empty. This tells a key that was taken and
    // reported as nothing from a key that was not buffered.
    ASSERT_TRUE(k);
    EXPECT_EQ(keyString(*k), s);
  }
  EXPECT_FALSE(keyWaiting());
}

}  // namespace
}  // namespace vw
