// The web platform's own arithmetic and its key map (through the services'
// PC keyboard), natively: the same sources go into the WebAssembly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/web/web_clock.hpp"
#include "platform/web/web_keys.hpp"
#include "platform/web/web_picture.hpp"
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
// The picture on the canvas, against the desktop's rule worked out here in
// real numbers: each canvas pixel the mean of the picture over its footprint.

// A picture with edges in every direction: the splash's kind of text and a
// bolt's slants, in four colours.
std::vector<std::uint8_t> testSurface() {
  std::vector<std::uint8_t> s(screenWidth * screenHeight, 0);
  for (int y = 0; y < screenHeight; ++y)
    for (int x = 0; x < screenWidth; ++x) {
      std::uint8_t c = 0;
      if ((x / 3 + y / 5) % 7 == 0) c = 14;
      if (x > 2 * y - 100 && x < 2 * y - 60) c = 12;
      if (x % 97 == 0 || y % 61 == 0) c = 9;
      s[static_cast<std::size_t>(y) * screenWidth + x] = c;
    }
  return s;
}

std::array<Rgb6, 16> testPalette() {
  std::array<Rgb6, 16> p{};
  for (std::size_t i = 0; i < 16; ++i)
    p[i] = {static_cast<std::uint8_t>(i * 4 % 64), static_cast<std::uint8_t>(63 - i * 3),
            static_cast<std::uint8_t>(i * 11 % 64)};
  p[14] = {63, 63, 21};
  return p;
}

// The canvas pixel (ox, oy) of an area of w x h: its footprint's mean, and
// whether one colour fills the footprint.
struct Expected {
  double rgb[3];
  bool uniform;
};
Expected footprintMean(const std::vector<std::uint8_t>& s, const std::array<Rgb6, 16>& palette, int w, int h, int ox,
                       int oy) {
  const double x0 = ox * 640.0 / w, x1 = (ox + 1) * 640.0 / w, y0 = oy * 480.0 / h, y1 = (oy + 1) * 480.0 / h;
  Expected e{{0, 0, 0}, true};
  int first = -1;
  double area = 0;
  for (int y = static_cast<int>(std::floor(y0)); y < std::ceil(y1) && y < 480; ++y)
    for (int x = static_cast<int>(std::floor(x0)); x < std::ceil(x1) && x < 640; ++x) {
      const double a = (std::min<double>(x + 1, x1) - std::max<double>(x, x0)) *
                       (std::min<double>(y + 1, y1) - std::max<double>(y, y0));
      if (a <= 1e-12) continue;
      const std::uint8_t c = s[static_cast<std::size_t>(y) * 640 + x];
      if (first < 0) first = c;
      if (c != first) e.uniform = false;
      const Rgb6 p = palette[c];
      e.rgb[0] += a * eightBit(p.r);
      e.rgb[1] += a * eightBit(p.g);
      e.rgb[2] += a * eightBit(p.b);
      area += a;
    }
  for (double& v : e.rgb) v /= area;
  return e;
}

// Canvas pixels that are off the rule: exact where one colour fills the
// footprint, within one unit of the mean where an edge crosses it.
int pixelsOffTheRule(const WebPicture& picture, const std::vector<std::uint8_t>& s,
                     const std::array<Rgb6, 16>& palette) {
  int off = 0;
  const int w = picture.width(), h = picture.height();
  for (int oy = 0; oy < h; ++oy)
    for (int ox = 0; ox < w; ++ox) {
      const Expected e = footprintMean(s, palette, w, h, ox, oy);
      const std::uint8_t* px = picture.rgba() + (static_cast<std::size_t>(oy) * w + ox) * 4;
      bool ok = px[3] == 255;
      for (int k = 0; k < 3; ++k) {
        const double d = std::fabs(px[k] - e.rgb[k]);
        ok = ok && (e.uniform ? d < 1e-9 : d <= 1.0);
      }
      off += !ok;
    }
  return off;
}

TEST(WebPicture, FillsTheWindowAsTheDesktopDoes) {
  struct Case {
    int windowWidth, windowHeight;
    int x, y, width, height;
  };
  const Case cases[] = {
      {1366, 768, 171, 0, 1024, 768},  // the laptop screen: 1.6 times
      {1000, 700, 33, 0, 933, 700},   {700, 1000, 0, 237, 700, 525}, {1280, 960, 0, 0, 1280, 960},  // twice, whole
      {300, 225, 0, 0, 300, 225},  // a preview, smaller than the picture
  };
  const auto surface = testSurface();
  const auto palette = testPalette();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.windowWidth) + "x" + std::to_string(c.windowHeight));
    const picture::Layout l = WebPicture::placement(c.windowWidth, c.windowHeight);
    EXPECT_EQ(l.x, c.x);
    EXPECT_EQ(l.y, c.y);
    EXPECT_EQ(l.width, c.width);
    EXPECT_EQ(l.height, c.height);
    WebPicture picture;
    const picture::Region drawn = picture.paint(surface.data(), palette, c.windowWidth, c.windowHeight);
    EXPECT_EQ(drawn, (picture::Region{0, 0, c.width, c.height}));
    ASSERT_EQ(picture.width(), c.width);
    EXPECT_EQ(pixelsOffTheRule(picture, surface, palette), 0);
  }
}

TEST(WebPicture, OnlyTheChangeIsDrawnAndItMatchesAFreshPicture) {
  const auto palette = testPalette();
  auto surface = testSurface();
  WebPicture picture;
  picture.paint(surface.data(), palette, 1366, 768);
  EXPECT_EQ(picture.paint(surface.data(), palette, 1366, 768), picture::Region{}) << "nothing changed";
  // A small change: a few pixels redrawn, and the whole as a fresh paint.
  for (int y = 200; y < 210; ++y)
    for (int x = 300; x < 305; ++x) surface[static_cast<std::size_t>(y) * 640 + x] = 14;
  const picture::Region drawn = picture.paint(surface.data(), palette, 1366, 768);
  EXPECT_FALSE(drawn.empty());
  EXPECT_LE((drawn.x1 - drawn.x0) * (drawn.y1 - drawn.y0), 10 * 18);
  WebPicture fresh;
  fresh.paint(surface.data(), palette, 1366, 768);
  EXPECT_EQ(std::memcmp(picture.rgba(), fresh.rgba(), 1024 * 768 * 4), 0);
  // A new size or palette draws everything.
  EXPECT_EQ(picture.paint(surface.data(), palette, 1280, 960), (picture::Region{0, 0, 1280, 960}));
  auto other = palette;
  other[0] = {1, 2, 3};
  EXPECT_EQ(picture.paint(surface.data(), other, 1280, 960), (picture::Region{0, 0, 1280, 960}));
  EXPECT_EQ(pixelsOffTheRule(picture, surface, other), 0);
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

// A key's code with its number ("F" and 5: "F5"), appended: GCC 12 at -O3
// takes "F" + std::to_string(5) for an overlapping copy (a false -Wrestrict).
std::string numbered(const char* prefix, int number) {
  std::string code = prefix;
  code += std::to_string(number);
  return code;
}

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

// A key's event as one number, for comparing: prefix and code; none as -1.
int packed(std::optional<ScanEvent> e) { return e ? e->prefix << 8 | e->code : -1; }

TEST_F(WebKeys, TheKeyboardsRowsTypeTheirCharacters) {
  // Built from the keyboard's rows, not from the table: the letter rows of
  // a PC keyboard send 10-19, 1E-26 and 2C-32 from left to right, the digit
  // row 02-0B, F1-F10 3B-44, the keypad's rows 47-49, 4B-4D, 4F-51, 52; the
  // codes name the keys by their US places, whose characters the BIOS types.
  const std::pair<const char*, std::uint8_t> rows[] = {{"QWERTYUIOP", 0x10}, {"ASDFGHJKL", 0x1E}, {"ZXCVBNM", 0x2C}};
  for (const auto& [letters, first] : rows) {
    for (int i = 0; letters[i]; ++i) {
      const std::string code = std::string("Key") + letters[i];
      SCOPED_TRACE(code);
      EXPECT_EQ(packed(plainMake(code)), packed(ScanEvent{prefixNone, static_cast<std::uint8_t>(first + i)}));
      resetKeyboard();
      tap(code);
      EXPECT_EQ(keys(), std::string(1, static_cast<char>(letters[i] - 'A' + 'a')));
    }
  }
  for (int d = 0; d <= 9; ++d) {
    const std::string code = numbered("Digit", d);
    SCOPED_TRACE(code);
    EXPECT_EQ(packed(plainMake(code)), packed(ScanEvent{prefixNone, static_cast<std::uint8_t>(d == 0 ? 0x0B : 1 + d)}));
    resetKeyboard();
    tap(code);
    EXPECT_EQ(keys(), std::to_string(d));
  }
  for (int f = 1; f <= 12; ++f) {
    const std::string code = numbered("F", f);
    EXPECT_EQ(packed(plainMake(code)),
              packed(ScanEvent{prefixNone, static_cast<std::uint8_t>(f <= 10 ? 0x3A + f : 0x4C + f)}))
        << code;
  }
  const std::uint8_t keypad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
  for (int d = 0; d <= 9; ++d) {
    const std::string code = numbered("Numpad", d);
    EXPECT_EQ(packed(plainMake(code)), packed(ScanEvent{prefixNone, keypad[d]})) << code;
  }
  // The punctuation of the US places.
  const std::pair<const char*, char> marks[] = {
      {"Minus", '-'},     {"Equal", '='},  {"BracketLeft", '['}, {"BracketRight", ']'},
      {"Semicolon", ';'}, {"Quote", '\''}, {"Backquote", '`'},   {"Backslash", '\\'},
      {"Comma", ','},     {"Period", '.'}, {"Slash", '/'},       {"Space", ' '},
  };
  for (const auto& [code, typed] : marks) {
    SCOPED_TRACE(code);
    resetKeyboard();
    tap(code);
    EXPECT_EQ(keys(), std::string(1, typed));
  }
  // The grey keys beside the keypad are the keypad's keys with E0 in front.
  const std::pair<const char*, const char*> grey[] = {
      {"Insert", "Numpad0"},    {"Delete", "NumpadDecimal"}, {"Home", "Numpad7"},      {"End", "Numpad1"},
      {"PageUp", "Numpad9"},    {"PageDown", "Numpad3"},     {"ArrowUp", "Numpad8"},   {"ArrowDown", "Numpad2"},
      {"ArrowLeft", "Numpad4"}, {"ArrowRight", "Numpad6"},   {"NumpadEnter", "Enter"}, {"ControlRight", "ControlLeft"},
      {"AltRight", "AltLeft"},
  };
  for (const auto& [greyCode, twin] : grey) {
    SCOPED_TRACE(greyCode);
    const auto g = plainMake(greyCode), t = plainMake(twin);
    ASSERT_TRUE(g && t);
    EXPECT_EQ(g->prefix, prefixGrey);
    EXPECT_EQ(t->prefix, prefixNone);
    EXPECT_EQ(g->code, t->code);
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
