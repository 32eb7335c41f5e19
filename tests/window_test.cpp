// The window's own tables and arithmetic: the SDL-key-to-scan-code map
// (through the services' keyboard), the picture's layout and conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iomanip>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <SDL2/SDL_keyboard.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "platform/window/layout.hpp"
#include "platform/window/scan_map.hpp"
#include "platform/window/wayland_backend.hpp"
#include "services/keyboard.hpp"
#include "services/timer.hpp"

namespace vw::window {
namespace {

// --- Keys -------------------------------------------------------------------

class SdlKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    resetTimer();
    resetKeyboard();
    timerState().keyboardAttached = true;  // as after the first line check
  }
  void type(SDL_Scancode key, bool ctrl = false, bool alt = false) {
    if (const auto e = mapper.map(key, true, ctrl, alt)) keyInterrupt(*e);
    if (const auto e = mapper.map(key, false, ctrl, alt)) keyInterrupt(*e);
  }
  void hold(SDL_Scancode key, bool down) {
    const auto e = mapper.map(key, down, false, false);
    ASSERT_TRUE(e);
    keyInterrupt(*e);
  }
  std::string nextKey() {
    const auto k = readKey();
    return k ? keyString(*k) : "(none)";
  }
  ScanMapper mapper;
};

TEST_F(SdlKeys, CharacterKeysReachTheBufferAsTheirCharacters) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < 26; ++i) {
    type(static_cast<SDL_Scancode>(SDL_SCANCODE_A + i));
    EXPECT_EQ(nextKey(), std::string(1, letters[static_cast<std::size_t>(i)]));
  }
  const std::string digits = "1234567890";
  for (int i = 0; i < 10; ++i) {
    type(static_cast<SDL_Scancode>(SDL_SCANCODE_1 + i));
    EXPECT_EQ(nextKey(), std::string(1, digits[static_cast<std::size_t>(i)]));
  }
  struct Case {
    SDL_Scancode key;
    std::string text;
  };
  const Case cases[] = {
      {SDL_SCANCODE_SPACE, " "},     {SDL_SCANCODE_RETURN, "\r"},   {SDL_SCANCODE_ESCAPE, "\x1b"},
      {SDL_SCANCODE_TAB, "\t"},      {SDL_SCANCODE_BACKSPACE, "\b"}, {SDL_SCANCODE_MINUS, "-"},
      {SDL_SCANCODE_EQUALS, "="},    {SDL_SCANCODE_LEFTBRACKET, "["}, {SDL_SCANCODE_RIGHTBRACKET, "]"},
      {SDL_SCANCODE_BACKSLASH, "\\"}, {SDL_SCANCODE_SEMICOLON, ";"},  {SDL_SCANCODE_APOSTROPHE, "'"},
      {SDL_SCANCODE_GRAVE, "`"},     {SDL_SCANCODE_COMMA, ","},     {SDL_SCANCODE_PERIOD, "."},
      {SDL_SCANCODE_SLASH, "/"},     {SDL_SCANCODE_KP_MULTIPLY, "*"}, {SDL_SCANCODE_KP_MINUS, "-"},
      {SDL_SCANCODE_KP_PLUS, "+"},
  };
  for (const Case& c : cases) {
    type(c.key);
    EXPECT_EQ(nextKey(), c.text) << SDL_GetScancodeName(c.key);
  }
  EXPECT_EQ(nextKey(), "(none)");
}

TEST_F(SdlKeys, ShiftAndTheFunctionKeys) {
  hold(SDL_SCANCODE_LSHIFT, true);
  type(SDL_SCANCODE_A);
  type(SDL_SCANCODE_2);
  hold(SDL_SCANCODE_LSHIFT, false);
  hold(SDL_SCANCODE_RSHIFT, true);
  type(SDL_SCANCODE_SLASH);
  hold(SDL_SCANCODE_RSHIFT, false);
  type(SDL_SCANCODE_A);
  EXPECT_EQ(nextKey(), "A");
  EXPECT_EQ(nextKey(), "@");
  EXPECT_EQ(nextKey(), "?");
  EXPECT_EQ(nextKey(), "a");
  type(SDL_SCANCODE_F1);
  type(SDL_SCANCODE_F10);
  type(SDL_SCANCODE_F11);
  type(SDL_SCANCODE_F12);
  EXPECT_EQ(nextKey(), std::string("\0\x3b", 2));
  EXPECT_EQ(nextKey(), std::string("\0\x44", 2));
  EXPECT_EQ(nextKey(), std::string("\0\x85", 2));
  EXPECT_EQ(nextKey(), std::string("\0\x86", 2));
}

TEST_F(SdlKeys, GreyKeysCarryTheExtendedPrefix) {
  struct Case {
    SDL_Scancode key;
    std::uint8_t code;
  };
  const Case grey[] = {
      {SDL_SCANCODE_INSERT, 0x52}, {SDL_SCANCODE_DELETE, 0x53}, {SDL_SCANCODE_HOME, 0x47},
      {SDL_SCANCODE_END, 0x4F},    {SDL_SCANCODE_PAGEUP, 0x49}, {SDL_SCANCODE_PAGEDOWN, 0x51},
      {SDL_SCANCODE_UP, 0x48},     {SDL_SCANCODE_DOWN, 0x50},   {SDL_SCANCODE_LEFT, 0x4B},
      {SDL_SCANCODE_RIGHT, 0x4D},  {SDL_SCANCODE_KP_ENTER, 0x1C}, {SDL_SCANCODE_KP_DIVIDE, 0x35},
      {SDL_SCANCODE_RCTRL, 0x1D},  {SDL_SCANCODE_RALT, 0x38},
  };
  for (const Case& c : grey) {
    SCOPED_TRACE(SDL_GetScancodeName(c.key));
    const auto down = mapper.map(c.key, true, false, false);
    const auto up = mapper.map(c.key, false, false, false);
    ASSERT_TRUE(down && up);
    EXPECT_EQ(down->prefix, prefixGrey);
    EXPECT_EQ(down->code, c.code);
    EXPECT_EQ(up->prefix, prefixGrey);
    EXPECT_EQ(up->code, c.code | releaseBit);
  }
  // Their keypad twins have none, and the BIOS tells them apart.
  const Case keypad[] = {{SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_PERIOD, 0x53}, {SDL_SCANCODE_KP_7, 0x47},
                         {SDL_SCANCODE_KP_8, 0x48}, {SDL_SCANCODE_LCTRL, 0x1D},     {SDL_SCANCODE_LALT, 0x38}};
  for (const Case& c : keypad) {
    const auto down = mapper.map(c.key, true, false, false);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->prefix, prefixNone) << SDL_GetScancodeName(c.key);
    EXPECT_EQ(down->code, c.code) << SDL_GetScancodeName(c.key);
  }
  type(SDL_SCANCODE_UP);
  type(SDL_SCANCODE_KP_ENTER);
  type(SDL_SCANCODE_KP_DIVIDE);
  EXPECT_EQ(nextKey(), std::string("\0\x48", 2));  // grey Up: E0 48 in the buffer, an extended key
  EXPECT_EQ(nextKey(), "\r");
  EXPECT_EQ(nextKey(), "/");
}

TEST_F(SdlKeys, BreakAndPauseAsOnAPcKeyboard) {
  struct Case {
    const char* what;
    SDL_Scancode key;
    bool ctrl;
    bool breaks;  // else it pauses
  };
  const Case cases[] = {
      {"Ctrl+Pause/Break", SDL_SCANCODE_PAUSE, true, true},
      {"Ctrl+Scroll Lock", SDL_SCANCODE_SCROLLLOCK, true, true},
      {"Pause", SDL_SCANCODE_PAUSE, false, false},
      {"Ctrl+Num Lock", SDL_SCANCODE_NUMLOCKCLEAR, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.ctrl) hold(SDL_SCANCODE_LCTRL, true);
    type(c.key, c.ctrl);
    if (c.ctrl) hold(SDL_SCANCODE_LCTRL, false);
    EXPECT_EQ(timerState().breakRequest.load(), c.breaks);
    EXPECT_EQ(timerState().pauseRequest.load(), !c.breaks);
    EXPECT_EQ(nextKey(), "(none)");  // the combination is consumed
  }
  // With a right Ctrl the same.
  SetUp();
  hold(SDL_SCANCODE_RCTRL, true);
  type(SDL_SCANCODE_PAUSE, true);
  EXPECT_TRUE(timerState().breakRequest.load());
}

TEST_F(SdlKeys, AKeyIsReleasedInTheFormItWasPressedIn) {
  // Pause pressed with Ctrl is Break; Ctrl let go first, it is still Break's release.
  const auto down = mapper.map(SDL_SCANCODE_PAUSE, true, true, false);
  const auto up = mapper.map(SDL_SCANCODE_PAUSE, false, false, false);
  ASSERT_TRUE(down && up);
  EXPECT_EQ(down->prefix, prefixGrey);
  EXPECT_EQ(down->code, scan::scrollLock);
  EXPECT_EQ(up->prefix, prefixGrey);
  EXPECT_EQ(up->code, scan::scrollLock | releaseBit);
  const auto plainDown = mapper.map(SDL_SCANCODE_PAUSE, true, false, false);
  const auto plainUp = mapper.map(SDL_SCANCODE_PAUSE, false, true, false);
  EXPECT_EQ(plainDown->prefix, prefixPause);
  EXPECT_EQ(plainUp->prefix, prefixPause);
  EXPECT_EQ(plainUp->code, scan::numLock | releaseBit);
  // Print Screen, and SysRq with Alt.
  const auto print = mapper.map(SDL_SCANCODE_PRINTSCREEN, true, false, false);
  EXPECT_EQ(print->prefix, prefixGrey);
  EXPECT_EQ(print->code, 0x37);
  const auto sysrq = mapper.map(SDL_SCANCODE_PRINTSCREEN, true, false, true);
  const auto sysrqUp = mapper.map(SDL_SCANCODE_PRINTSCREEN, false, false, false);
  EXPECT_EQ(sysrq->prefix, prefixNone);
  EXPECT_EQ(sysrq->code, 0x54);
  EXPECT_EQ(sysrqUp->code, 0x54 | releaseBit);
}

TEST_F(SdlKeys, KeysAPcKeyboardLacksGiveNothing) {
  for (SDL_Scancode key : {SDL_SCANCODE_F13, SDL_SCANCODE_AUDIOPLAY, SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_MODE}) {
    EXPECT_FALSE(mapper.map(key, true, false, false)) << SDL_GetScancodeName(key);
  }
}

TEST_F(SdlKeys, EveryMappedKeyHasItsOwnCode) {
  // Two SDL keys may share a PC key only where the keyboards put one key in
  // the same place (ISO #, the US backslash).
  std::vector<int> seen(512, -1);
  for (int k = 0; k < SDL_NUM_SCANCODES; ++k) {
    const auto e = plainMake(static_cast<SDL_Scancode>(k));
    if (!e) continue;
    EXPECT_FALSE(e->released()) << k;
    const int slot = (e->prefix == prefixGrey ? 256 : 0) + e->code;
    if (seen[static_cast<std::size_t>(slot)] >= 0 && k != SDL_SCANCODE_NONUSHASH)
      ADD_FAILURE() << SDL_GetScancodeName(static_cast<SDL_Scancode>(k)) << " and "
                    << SDL_GetScancodeName(static_cast<SDL_Scancode>(seen[static_cast<std::size_t>(slot)]));
    seen[static_cast<std::size_t>(slot)] = k;
  }
}

// --- Wayland keys -----------------------------------------------------------

// A Wayland keyboard's key code to the PC key, as the X11 path gives it.
std::optional<ScanEvent> pcMakeOfEvdev(unsigned code) {
  ScanMapper m;
  return m.map(static_cast<SDL_Scancode>(sdlScancodeOfEvdev(code)), true, false, false);
}

TEST(WaylandKeys, LinuxKeyCodesGiveThePcKeysOfTheSamePlace) {
  struct Case {
    unsigned code;
    std::uint8_t prefix, make;
  };
  const Case cases[] = {
      {KEY_ESC, prefixNone, 0x01},       {KEY_A, prefixNone, 0x1E},         {KEY_Q, prefixNone, 0x10},
      {KEY_BACKSLASH, prefixNone, 0x2B}, {KEY_102ND, prefixNone, 0x56},     {KEY_F11, prefixNone, 0x57},
      {KEY_KP5, prefixNone, 0x4C},       {KEY_NUMLOCK, prefixNone, 0x45},   {KEY_SCROLLLOCK, prefixNone, 0x46},
      {KEY_KPENTER, prefixGrey, 0x1C},   {KEY_RIGHTCTRL, prefixGrey, 0x1D}, {KEY_KPSLASH, prefixGrey, 0x35},
      {KEY_UP, prefixGrey, 0x48},        {KEY_DELETE, prefixGrey, 0x53},    {KEY_LEFTMETA, prefixGrey, 0x5B},
      {KEY_SYSRQ, prefixGrey, 0x37},     {KEY_PAUSE, prefixPause, 0x45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto e = pcMakeOfEvdev(c.code);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->prefix, c.prefix);
    EXPECT_EQ(e->code, c.make);
  }
  // The codes up to F12 that are plain PC keys are the PC's own codes.
  for (unsigned code = 1; code <= KEY_F12; ++code) {
    const auto e = pcMakeOfEvdev(code);
    if (e && e->prefix == prefixNone) {
      EXPECT_EQ(e->code, code);
    }
  }
  // Keys a PC keyboard lacks.
  for (unsigned code : {0u, unsigned(KEY_MUTE), unsigned(KEY_F13), unsigned(KEY_MAX)})
    EXPECT_EQ(sdlScancodeOfEvdev(code), SDL_SCANCODE_UNKNOWN) << code;
}

TEST(WaylandKeys, LayoutFreeKeysGoByTheirSymbol) {
  EXPECT_EQ(sdlScancodeOfKeysym(XKB_KEY_Pause), SDL_SCANCODE_PAUSE);
  EXPECT_EQ(sdlScancodeOfKeysym(XKB_KEY_Scroll_Lock), SDL_SCANCODE_SCROLLLOCK);
  EXPECT_EQ(sdlScancodeOfKeysym(XKB_KEY_F5), SDL_SCANCODE_F5);
  EXPECT_EQ(sdlScancodeOfKeysym(XKB_KEY_F12), SDL_SCANCODE_F12);
  EXPECT_EQ(sdlScancodeOfKeysym(XKB_KEY_Control_R), SDL_SCANCODE_RCTRL);
  EXPECT_EQ(sdlScancodeOfKeysym(XKB_KEY_KP_Enter), SDL_SCANCODE_KP_ENTER);
  // Letters, digits and signs go by their place instead.
  for (unsigned sym : {unsigned(XKB_KEY_a), unsigned(XKB_KEY_Q), unsigned(XKB_KEY_1), unsigned(XKB_KEY_semicolon),
                       unsigned(XKB_KEY_KP_5)})
    EXPECT_EQ(sdlScancodeOfKeysym(sym), SDL_SCANCODE_UNKNOWN) << sym;
}

// --- Layout -----------------------------------------------------------------

TEST(SdlLayout, LargestFourByThreeAreaCentred) {
  struct Case {
    int w, h;
    Layout want;
  };
  const Case cases[] = {
      // Whole-number fits: exact squares.
      {640, 480, {0, 0, 640, 480, 1}},
      {1280, 960, {0, 0, 1280, 960, 2}},
      {1280, 1024, {0, 32, 1280, 960, 2}},
      {1440, 1080, {0, 0, 1440, 1080, 0}},
      {2560, 1920, {0, 0, 2560, 1920, 4}},
      // The height on a wide screen, the width on a tall one, averaged.
      {1366, 768, {171, 0, 1024, 768, 0}},
      {1920, 1080, {240, 0, 1440, 1080, 0}},
      {1280, 800, {107, 0, 1066, 800, 0}},
      {1600, 1000, {133, 0, 1333, 1000, 0}},
      {1024, 1280, {0, 256, 1024, 768, 0}},
      // Smaller than the picture: a preview.
      {300, 225, {0, 0, 300, 225, 0}},
      {320, 240, {0, 0, 320, 240, 0}},
      {1, 1, {0, 0, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Layout l = layoutFor(c.w, c.h);
    EXPECT_EQ(l.scale, c.want.scale);
    EXPECT_EQ(l.x, c.want.x);
    EXPECT_EQ(l.y, c.want.y);
    EXPECT_EQ(l.width, c.want.width);
    EXPECT_EQ(l.height, c.want.height);
  }
}

TEST(SdlLayout, WholeNumbersOnlyKeepsWholeEnlargementsAndReductions) {
  struct Case {
    int w, h;
    Layout want;
  };
  const Case cases[] = {
      {640, 480, {0, 0, 640, 480, 1}},
      {1024, 768, {192, 144, 640, 480, 1}},
      {1920, 1080, {320, 60, 1280, 960, 2}},
      {1366, 768, {363, 144, 640, 480, 1}},
      {3840, 2160, {640, 120, 2560, 1920, 4}},
      // Smaller: reduced by a factor that divides both sides (not a scale).
      {639, 480, {159, 120, 320, 240, 0}},
      {300, 225, {70, 52, 160, 120, 0}},
      {130, 100, {1, 2, 128, 96, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Layout l = layoutFor(c.w, c.h, true);
    EXPECT_EQ(l.scale, c.want.scale);
    EXPECT_EQ(l.x, c.want.x);
    EXPECT_EQ(l.y, c.want.y);
    EXPECT_EQ(l.width, c.want.width);
    EXPECT_EQ(l.height, c.want.height);
  }
}

TEST(SdlLayout, Palette) {
  std::array<Rgb6, 16> palette{};
  palette[14] = {63, 63, 21};
  palette[9] = {21, 21, 63};
  const auto argb = paletteArgb(palette);
  EXPECT_EQ(argb[0], 0xFF000000u);
  EXPECT_EQ(argb[14], 0xFFFFFF55u);
  EXPECT_EQ(argb[9], 0xFF5555FFu);
}

// The averaging written out as areas in floating point: each window pixel the
// picture's mean over its footprint.
std::uint32_t footprintMean(const std::vector<std::uint8_t>& surface, const std::array<std::uint32_t, 16>& argb, int w,
                            int h, int ox, int oy) {
  const double sx = double(screenWidth) / w, sy = double(screenHeight) / h;
  double sum[3] = {0, 0, 0};
  for (int y = int(oy * sy); y < screenHeight && y < (oy + 1) * sy; ++y) {
    const double hy = std::min<double>(y + 1, (oy + 1) * sy) - std::max<double>(y, oy * sy);
    for (int x = int(ox * sx); x < screenWidth && x < (ox + 1) * sx; ++x) {
      const double hx = std::min<double>(x + 1, (ox + 1) * sx) - std::max<double>(x, ox * sx);
      const std::uint32_t c = argb[surface[static_cast<std::size_t>(y) * screenWidth + x]];
      for (int k = 0; k < 3; ++k) sum[k] += hx * hy * (c >> (16 - 8 * k) & 0xFF);
    }
  }
  std::uint32_t out = 0xFF000000u;
  for (int k = 0; k < 3; ++k) out |= std::uint32_t(std::lround(sum[k] / (sx * sy))) << (16 - 8 * k);
  return out;
}

TEST(SdlLayout, AreaScalerIsTheFootprintMeanAndBlendsOnlyAtEdges) {
  std::array<Rgb6, 16> palette{};
  palette[14] = {63, 63, 21};
  palette[9] = {21, 21, 63};
  const auto argb = paletteArgb(palette);
  // A yellow block with a blue dot and a one-pixel line: edges in both axes.
  std::vector<std::uint8_t> surface(screenWidth * screenHeight, 0);
  for (int y = 100; y < 200; ++y)
    for (int x = 150; x < 301; ++x) surface[static_cast<std::size_t>(y) * screenWidth + x] = 14;
  surface[static_cast<std::size_t>(150) * screenWidth + 200] = 9;
  for (int x = 0; x < screenWidth; ++x) surface[static_cast<std::size_t>(400) * screenWidth + x] = 9;
  for (auto [w, h] : {std::pair{1024, 768}, {1440, 1080}, {300, 225}, {1066, 800}, {641, 481}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const AreaScaler scaler(w, h);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h, 0);
    EXPECT_EQ(scaler.draw(surface.data(), argb, wholeSurface, out.data(), w), (Region{0, 0, w, h}));
    int mixed = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::uint32_t got = out[static_cast<std::size_t>(y) * w + x];
        const std::uint32_t want = footprintMean(surface, argb, w, h, x, y);
        for (int k = 0; k < 3; ++k) {
          const int d = int(got >> (8 * k) & 0xFF) - int(want >> (8 * k) & 0xFF);
          if (std::abs(d) > 1) ADD_FAILURE() << x << "," << y << ": " << std::hex << got << " vs " << want;
        }
        if (std::find(argb.begin(), argb.end(), got) == argb.end()) ++mixed;
      }
    }
    if (w > screenWidth) {
      // Enlarged, the block's four edges blend over one window pixel each (at
      // most), the dot and the line over at most two.
      EXPECT_LE(mixed, 2 * (w * 768 / 1024) + 2 * w + 16);
      EXPECT_EQ(out[static_cast<std::size_t>(h * 150 / 480) * w + w * 225 / 640], argb[14]);  // inside the block
    }
  }
}

TEST(SdlLayout, AreaScalerRedrawsOnlyWhatARegionReaches) {
  const AreaScaler scaler(1024, 768);
  EXPECT_EQ(scaler.affected(wholeSurface), (Region{0, 0, 1024, 768}));
  EXPECT_TRUE(scaler.affected({}).empty());
  // Picture pixel 5 spans window [8, 9.6): window pixels 8 and 9.
  EXPECT_EQ(scaler.affected({5, 5, 6, 6}), (Region{8, 8, 10, 10}));
  std::vector<std::uint8_t> surface(screenWidth * screenHeight, 0);
  surface[static_cast<std::size_t>(5) * screenWidth + 5] = 14;
  std::array<std::uint32_t, 16> argb{};
  argb.fill(0xFF000000u);
  argb[14] = 0xFFFFFFFFu;
  std::vector<std::uint32_t> out(1024 * 768, 0x12345678u);
  EXPECT_EQ(scaler.draw(surface.data(), argb, {5, 5, 6, 6}, out.data(), 1024), (Region{8, 8, 10, 10}));
  EXPECT_EQ(out[8 * 1024 + 8], 0xFFFFFFFFu);
  EXPECT_EQ(out[9 * 1024 + 9], 0xFF000000u | 0x5C5C5Cu);  // 0.6 x 0.6 of white: 91.8, rounded
  EXPECT_EQ(out[7 * 1024 + 8], 0x12345678u);              // outside: untouched
  EXPECT_EQ(out[8 * 1024 + 10], 0x12345678u);
}

TEST(SdlLayout, PainterDrawsChangesOnlyAndEverythingOnAPaletteChange) {
  std::array<Rgb6, 16> palette{};
  palette[14] = {63, 63, 21};
  std::vector<std::uint8_t> surface(screenWidth * screenHeight, 0);
  for (auto [w, h] : {std::pair{1366, 768}, {1280, 1024}}) {
    SCOPED_TRACE(w);
    Painter p;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h, 0x12345678u);
    EXPECT_EQ(p.paint(surface.data(), palette, pixels.data(), w, h, w, false), (Region{0, 0, w, h}));
    EXPECT_EQ(pixels[0], 0xFF000000u);  // the bars black
    EXPECT_TRUE(p.paint(surface.data(), palette, pixels.data(), w, h, w, false).empty());
    surface[static_cast<std::size_t>(479) * screenWidth + 639] = 14;
    const Layout& l = p.layout();
    const Region r = p.paint(surface.data(), palette, pixels.data(), w, h, w, false);
    EXPECT_EQ(r.x1, l.x + l.width);
    EXPECT_EQ(r.y1, l.y + l.height);
    EXPECT_LE(r.x1 - r.x0, 2);
    EXPECT_EQ(pixels[static_cast<std::size_t>(l.y + l.height - 1) * w + l.x + l.width - 1], 0xFFFFFF55u);
    palette[14] = {63, 0, 0};
    EXPECT_EQ(p.paint(surface.data(), palette, pixels.data(), w, h, w, false), (Region{0, 0, w, h}));
    palette[14] = {63, 63, 21};
    surface[static_cast<std::size_t>(479) * screenWidth + 639] = 0;
  }
}

TEST(SdlLayout, ChangedRegionBoundsEveryDifference) {
  std::vector<std::uint8_t> a(screenWidth * screenHeight, 0), b = a;
  EXPECT_TRUE(changedRegion(a.data(), b.data()).empty());
  struct Case {
    std::vector<std::pair<int, int>> changed;
    Region want;
  };
  const Case cases[] = {
      {{{0, 0}}, {0, 0, 1, 1}},
      {{{639, 479}}, {639, 479, 640, 480}},
      {{{10, 20}, {100, 5}}, {10, 5, 101, 21}},
      {{{300, 200}, {5, 300}, {600, 250}}, {5, 200, 601, 301}},
      {{{0, 479}, {639, 0}}, {0, 0, 640, 480}},
  };
  for (const Case& c : cases) {
    b = a;
    for (auto [x, y] : c.changed) b[static_cast<std::size_t>(y) * screenWidth + x] = 14;
    EXPECT_EQ(changedRegion(a.data(), b.data()), c.want);
  }
}

TEST(SdlLayout, DrawnRegionsAreWholeSquaresAtTheirPlace) {
  // A 1300x980 window with whole numbers only: scale 2, picture at (10, 10).
  const Layout l = layoutFor(1300, 980, true);
  ASSERT_EQ(l.scale, 2);
  std::vector<std::uint8_t> surface(screenWidth * screenHeight, 0);
  surface[0] = 14;                                            // top-left corner
  surface[static_cast<std::size_t>(479) * screenWidth + 639] = 9;  // bottom-right corner
  surface[static_cast<std::size_t>(100) * screenWidth + 200] = 12;
  std::array<std::uint32_t, 16> values{};
  for (std::uint32_t i = 0; i < 16; ++i) values[i] = 0x01010101u * i;
  for (int bytes : {4, 3, 2}) {
    SCOPED_TRACE(bytes);
    const int pitch = 1300 * bytes + 12;  // rows padded, as a window's may be
    std::vector<std::uint8_t> window(static_cast<std::size_t>(pitch) * 980, 0xEE);
    auto at = [&](int x, int y) {
      std::uint32_t v = 0;
      std::memcpy(&v, &window[static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x) * bytes],
                  static_cast<std::size_t>(bytes));
      return v;
    };
    const std::uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    // Only the region: the corner pixel and the one at (200, 100).
    drawRegion(surface.data(), values, l, {0, 0, 1, 1}, window.data(), pitch, bytes);
    drawRegion(surface.data(), values, l, {200, 100, 201, 101}, window.data(), pitch, bytes);
    for (auto [x, y] : {std::pair{10, 10}, {11, 10}, {10, 11}, {11, 11}}) EXPECT_EQ(at(x, y), values[14] & mask);
    for (auto [x, y] : {std::pair{410, 210}, {411, 211}}) EXPECT_EQ(at(x, y), values[12] & mask);
    EXPECT_EQ(at(12, 10), 0xEEEEEEEEu & mask);  // outside the region: untouched
    EXPECT_EQ(at(9, 10), 0xEEEEEEEEu & mask);
    // The whole picture: the last square ends at the picture's edge.
    drawRegion(surface.data(), values, l, wholeSurface, window.data(), pitch, bytes);
    EXPECT_EQ(at(10 + 1279, 10 + 959), values[9] & mask);
    EXPECT_EQ(at(10 + 1278, 10 + 958), values[9] & mask);
    EXPECT_EQ(at(10 + 1277, 10 + 959), values[0] & mask);
    EXPECT_EQ(at(10 + 1280, 10 + 959), 0xEEEEEEEEu & mask);  // the bar stays as it was
  }
}
}  // namespace
}  // namespace vw::window
