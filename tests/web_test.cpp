// The web platform's own arithmetic and its key map (through the services'
// PC keyboard), natively: the same sources go into the WebAssembly.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/web/web_clock.hpp"
#include "platform/web/web_keys.hpp"
#include "services/keyboard.hpp"
#include "services/timer.hpp"

namespace vw::web {
namespace {

TEST(WebClock, MillisecondsAndCyclesMeet) {
  const std::uint64_t cases[] = {
      1, 2047, 2048, 65536, 65536ull * 18, 1193182, 86400ull * timerHz + 12345, 30ull * 86400 * timerHz + 1};
  for (std::uint64_t c : cases) {
    SCOPED_TRACE(c);
    const double ms = millisForCycles(c);
    // A wake-up at that millisecond finds the cycle due, and is not late by a
    // microsecond.
    EXPECT_GE(cyclesAfterMillis(ms), c);
    EXPECT_LT(cyclesAfterMillis(ms - 0.002), c);
  }
  EXPECT_EQ(cyclesAfterMillis(1000.0), timerHz);
  EXPECT_EQ(cyclesAfterMillis(-5.0), 0u);
  EXPECT_EQ(cyclesAfterMillis(0.0), 0u);
}

TEST(WebClock, SamplesStandWhereTheRecorderPutsThem) {
  // The recorder's own rule: sample n stands at cycle n * rate / timerHz, floored.
  EXPECT_EQ(sampleAtCycle(timerHz, 44100), 44100u);
  EXPECT_EQ(sampleAtCycle(toneTickCycles, 48000), 82u);  // 82.39
  EXPECT_EQ(sampleAtCycle(toneTickCycles, 44100), 75u);  // 75.69
  EXPECT_EQ(sampleAtCycle(3600ull * timerHz + 1, 48000), 3600ull * 48000);
}

TEST(WebClock, SleepsUntilTheTickThatMatters) {
  const std::uint64_t next = 5 * systemTickCycles;
  // Every tick matters: the next one.
  EXPECT_EQ(wakeCycle(next, systemTickCycles, 0), next);
  // One tick left of the countdown: the next one.
  EXPECT_EQ(wakeCycle(next, systemTickCycles, 1), next);
  // The one-second event: eighteen ticks, the last of which makes it due.
  EXPECT_EQ(wakeCycle(next, systemTickCycles, 18), next + 17ull * systemTickCycles);
  EXPECT_LT(wakeCycle(0, systemTickCycles, 18) + systemTickCycles, dropBehindCycles);
}

// ---------------------------------------------------------------------------
// Keys, from the browser's codes to what the program's key check sees.

class WebKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    resetKeyboard();
    resetTimer();
  }
  void TearDown() override {
    resetKeyboard();
    resetTimer();
  }
  void send(const std::string& code, bool pressed, bool ctrl = false, bool alt = false) {
    const auto e = mapper.map(code, pressed, ctrl, alt);
    ASSERT_TRUE(e.has_value()) << code;
    keyInterrupt(*e);
  }
  void tap(const std::string& code, bool ctrl = false, bool alt = false) {
    send(code, true, ctrl, alt);
    send(code, false, ctrl, alt);
  }
  std::string keys() {
    std::string all;
    while (auto k = readKey()) {
      const std::string s = keyString(*k);
      if (s.size() == 1) {
        all += s;
        continue;
      }
      // Appended piece by piece: GCC 12 at -O3 takes "<" + std::string for
      // an overlapping copy (a false -Wrestrict).
      all += '<';
      all += std::to_string(static_cast<unsigned char>(s.empty() ? 0 : s[1]));
      all += '>';
    }
    return all;
  }
  KeyMapper mapper;
};

TEST_F(WebKeys, CodesGiveTheirKeys) {
  struct Case {
    const char* what;
    std::vector<std::string> held;  // pressed before, let go after
    const char* code;
    bool numLock;
    const char* expected;
  };
  const Case cases[] = {
      {"a letter", {}, "KeyA", false, "a"},
      {"shifted", {"ShiftLeft"}, "KeyQ", false, "Q"},
      {"right shift", {"ShiftRight"}, "Digit1", false, "!"},
      {"the keypad with Num Lock", {}, "Numpad5", true, "5"},
      {"the keypad without", {}, "Numpad8", false, "<72>"},
      {"a grey cursor key", {}, "ArrowUp", false, "<72>"},
      {"the grey Enter", {}, "NumpadEnter", false, "\r"},
      {"F12", {}, "F12", false, "<134>"},
      {"Ctrl with a letter", {"ControlLeft"}, "KeyC", false, "\x03"},
      {"Alt Gr as the right Alt", {"AltRight"}, "KeyX", false, "<45>"},
      {"space", {}, "Space", false, " "},
      {"tab", {}, "Tab", false, "\t"},
      {"slash", {}, "Slash", false, "/"},
      {"the grey slash", {}, "NumpadDivide", false, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetKeyboard();
    setLockStates(c.numLock, false, false);
    for (const auto& h : c.held) send(h, true, h.rfind("Control", 0) == 0, h.rfind("Alt", 0) == 0);
    tap(c.code);
    for (const auto& h : c.held) send(h, false);
    EXPECT_EQ(keys(), c.expected);
  }
}

TEST_F(WebKeys, KeysAPcKeyboardDoesNotHaveAreLeftOut) {
  for (const char* code : {"", "Fn", "F13", "AudioVolumeUp", "BrowserBack", "Keya", "keyA", "Unidentified"}) {
    EXPECT_FALSE(mapper.map(code, true, false, false).has_value()) << code;
  }
  // The older names of the Windows keys.
  EXPECT_EQ(mapper.map("OSLeft", true, false, false)->code, 0x5B);
}

TEST_F(WebKeys, PauseAndBreakAsOnAPc) {
  timerState().keyboardAttached = true;
  tap("Pause");
  EXPECT_TRUE(timerState().pauseRequest.load());
  EXPECT_FALSE(timerState().breakRequest.load());
  timerState().pauseRequest = false;

  send("ControlLeft", true, true);
  tap("Pause", true);
  EXPECT_TRUE(timerState().breakRequest.load());
  EXPECT_FALSE(timerState().pauseRequest.load());
  timerState().breakRequest = false;
  tap("ScrollLock", true);
  EXPECT_TRUE(timerState().breakRequest.load());
  send("ControlLeft", false);
  EXPECT_EQ(keys(), "");
}

TEST_F(WebKeys, AKeyIsLetGoInTheFormItWasPressedIn) {
  // Break pressed with Ctrl, Ctrl let go first: the release is still Break's.
  const auto down = mapper.map("Pause", true, true, false);
  const auto up = mapper.map("Pause", false, false, false);
  ASSERT_TRUE(down && up);
  EXPECT_EQ(down->prefix, prefixGrey);
  EXPECT_EQ(up->prefix, prefixGrey);
  EXPECT_EQ(up->code, down->code | releaseBit);
  // SysRq: Print Screen with Alt.
  const auto sysRq = mapper.map("PrintScreen", true, false, true);
  const auto sysRqUp = mapper.map("PrintScreen", false, false, false);
  ASSERT_TRUE(sysRq && sysRqUp);
  EXPECT_EQ(sysRq->prefix, prefixNone);
  EXPECT_EQ(sysRq->code, 0x54);
  EXPECT_EQ(sysRqUp->code, 0x54 | releaseBit);
  const auto print = mapper.map("PrintScreen", true, false, false);
  EXPECT_EQ(print->prefix, prefixGrey);
  EXPECT_EQ(print->code, 0x37);
}

}  // namespace
}  // namespace vw::web
