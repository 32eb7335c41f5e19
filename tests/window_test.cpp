// The windows' own tables and arithmetic: the Linux-key-to-scan-code map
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

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "platform/keys/pc_keyboard.hpp"
#include "platform/picture/layout.hpp"
#include "services/keyboard.hpp"
#include "services/timer.hpp"

namespace vw::window {
namespace {

using namespace picture;

// --- Keys -------------------------------------------------------------------

// A key by its Linux code, as X11 (key code - 8) and Wayland give it.
class PcKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    resetTimer();
    resetKeyboard();
    timerState().keyboardAttached = true;  // as after the first line check
  }
  void type(unsigned key, bool ctrl = false, bool alt = false) {
    if (const auto e = mapper.map(key, true, ctrl, alt)) keyInterrupt(*e);
    if (const auto e = mapper.map(key, false, ctrl, alt)) keyInterrupt(*e);
  }
  void hold(unsigned key, bool down) {
    const auto e = mapper.map(key, down, false, false);
    ASSERT_TRUE(e);
    keyInterrupt(*e);
  }
  std::string nextKey() {
    const auto k = readKey();
    return k ? keyString(*k) : "(none)";
  }
  keys::PcKeyboard mapper;
};

TEST_F(PcKeys, CharacterKeysReachTheBufferAsTheirCharacters) {
  constexpr unsigned letters[26] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                    KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                    KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
  for (int i = 0; i < 26; ++i) {
    type(letters[i]);
    EXPECT_EQ(nextKey(), std::string(1, static_cast<char>('a' + i)));
  }
  const std::string digits = "1234567890";
  for (unsigned i = 0; i < 10; ++i) {
    type(KEY_1 + i);
    EXPECT_EQ(nextKey(), std::string(1, digits[i]));
  }
  struct Case {
    unsigned key;
    std::string text;
  };
  const Case cases[] = {
      {KEY_SPACE, " "},     {KEY_ENTER, "\r"},     {KEY_ESC, "\x1b"},    {KEY_TAB, "\t"},       {KEY_BACKSPACE, "\b"},
      {KEY_MINUS, "-"},     {KEY_EQUAL, "="},      {KEY_LEFTBRACE, "["}, {KEY_RIGHTBRACE, "]"}, {KEY_BACKSLASH, "\\"},
      {KEY_SEMICOLON, ";"}, {KEY_APOSTROPHE, "'"}, {KEY_GRAVE, "`"},     {KEY_COMMA, ","},      {KEY_DOT, "."},
      {KEY_SLASH, "/"},     {KEY_KPASTERISK, "*"}, {KEY_KPMINUS, "-"},   {KEY_KPPLUS, "+"},
  };
  for (const Case& c : cases) {
    type(c.key);
    EXPECT_EQ(nextKey(), c.text) << c.key;
  }
  EXPECT_EQ(nextKey(), "(none)");
}

TEST_F(PcKeys, ShiftAndTheFunctionKeys) {
  hold(KEY_LEFTSHIFT, true);
  type(KEY_A);
  type(KEY_2);
  hold(KEY_LEFTSHIFT, false);
  hold(KEY_RIGHTSHIFT, true);
  type(KEY_SLASH);
  hold(KEY_RIGHTSHIFT, false);
  type(KEY_A);
  EXPECT_EQ(nextKey(), "A");
  EXPECT_EQ(nextKey(), "@");
  EXPECT_EQ(nextKey(), "?");
  EXPECT_EQ(nextKey(), "a");
  type(KEY_F1);
  type(KEY_F10);
  type(KEY_F11);
  type(KEY_F12);
  EXPECT_EQ(nextKey(), std::string("\0\x3b", 2));
  EXPECT_EQ(nextKey(), std::string("\0\x44", 2));
  EXPECT_EQ(nextKey(), std::string("\0\x85", 2));
  EXPECT_EQ(nextKey(), std::string("\0\x86", 2));
}

TEST_F(PcKeys, GreyKeysCarryTheExtendedPrefix) {
  struct Case {
    unsigned key;
    std::uint8_t code;
  };
  const Case grey[] = {
      {KEY_INSERT, 0x52},    {KEY_DELETE, 0x53},   {KEY_HOME, 0x47},     {KEY_END, 0x4F},
      {KEY_PAGEUP, 0x49},    {KEY_PAGEDOWN, 0x51}, {KEY_UP, 0x48},       {KEY_DOWN, 0x50},
      {KEY_LEFT, 0x4B},      {KEY_RIGHT, 0x4D},    {KEY_KPENTER, 0x1C},  {KEY_KPSLASH, 0x35},
      {KEY_RIGHTCTRL, 0x1D}, {KEY_RIGHTALT, 0x38}, {KEY_LEFTMETA, 0x5B}, {KEY_COMPOSE, 0x5D},
  };
  for (const Case& c : grey) {
    SCOPED_TRACE(c.key);
    const auto down = mapper.map(c.key, true, false, false);
    const auto up = mapper.map(c.key, false, false, false);
    ASSERT_TRUE(down && up);
    EXPECT_EQ(down->prefix, prefixGrey);
    EXPECT_EQ(down->code, c.code);
    EXPECT_EQ(up->prefix, prefixGrey);
    EXPECT_EQ(up->code, c.code | releaseBit);
  }
  // Their keypad twins have none, and the BIOS tells them apart.
  const Case keypad[] = {{KEY_KP0, 0x52}, {KEY_KPDOT, 0x53},    {KEY_KP7, 0x47},
                         {KEY_KP8, 0x48}, {KEY_LEFTCTRL, 0x1D}, {KEY_LEFTALT, 0x38}};
  for (const Case& c : keypad) {
    const auto down = mapper.map(c.key, true, false, false);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->prefix, prefixNone) << c.key;
    EXPECT_EQ(down->code, c.code) << c.key;
  }
  type(KEY_UP);
  type(KEY_KPENTER);
  type(KEY_KPSLASH);
  EXPECT_EQ(nextKey(), std::string("\0\x48", 2));  // grey Up: E0 48 in the buffer, an extended key
  EXPECT_EQ(nextKey(), "\r");
  EXPECT_EQ(nextKey(), "/");
}

TEST_F(PcKeys, BreakAndPauseAsOnAPcKeyboard) {
  struct Case {
    const char* what;
    unsigned key;
    bool ctrl;
    bool breaks;  // else it pauses
  };
  const Case cases[] = {
      {"Ctrl+Pause/Break", KEY_PAUSE, true, true},
      {"Ctrl+Scroll Lock", KEY_SCROLLLOCK, true, true},
      {"Pause", KEY_PAUSE, false, false},
      {"Ctrl+Num Lock", KEY_NUMLOCK, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.ctrl) hold(KEY_LEFTCTRL, true);
    type(c.key, c.ctrl);
    if (c.ctrl) hold(KEY_LEFTCTRL, false);
    EXPECT_EQ(timerState().breakRequest.load(), c.breaks);
    EXPECT_EQ(timerState().pauseRequest.load(), !c.breaks);
    EXPECT_EQ(nextKey(), "(none)");  // the combination is consumed
  }
  // With a right Ctrl the same.
  SetUp();
  hold(KEY_RIGHTCTRL, true);
  type(KEY_PAUSE, true);
  EXPECT_TRUE(timerState().breakRequest.load());
}

TEST_F(PcKeys, AKeyIsReleasedInTheFormItWasPressedIn) {
  // Pause pressed with Ctrl is Break; Ctrl let go first, it is still Break's release.
  const auto down = mapper.map(KEY_PAUSE, true, true, false);
  const auto up = mapper.map(KEY_PAUSE, false, false, false);
  ASSERT_TRUE(down && up);
  EXPECT_EQ(down->prefix, prefixGrey);
  EXPECT_EQ(down->code, scan::scrollLock);
  EXPECT_EQ(up->prefix, prefixGrey);
  EXPECT_EQ(up->code, scan::scrollLock | releaseBit);
  const auto plainDown = mapper.map(KEY_PAUSE, true, false, false);
  const auto plainUp = mapper.map(KEY_PAUSE, false, true, false);
  EXPECT_EQ(plainDown->prefix, prefixPause);
  EXPECT_EQ(plainUp->prefix, prefixPause);
  EXPECT_EQ(plainUp->code, scan::numLock | releaseBit);
  // Print Screen, and SysRq with Alt.
  const auto print = mapper.map(KEY_SYSRQ, true, false, false);
  EXPECT_EQ(print->prefix, prefixGrey);
  EXPECT_EQ(print->code, 0x37);
  const auto sysrq = mapper.map(KEY_SYSRQ, true, false, true);
  const auto sysrqUp = mapper.map(KEY_SYSRQ, false, false, false);
  EXPECT_EQ(sysrq->prefix, prefixNone);
  EXPECT_EQ(sysrq->code, 0x54);
  EXPECT_EQ(sysrqUp->code, 0x54 | releaseBit);
}

TEST_F(PcKeys, KeysAPcKeyboardLacksGiveNothing) {
  for (unsigned key : {0u, unsigned(KEY_F13), unsigned(KEY_PLAYPAUSE), unsigned(KEY_MUTE), unsigned(KEY_ZENKAKUHANKAKU),
                       84u, unsigned(KEY_MAX)}) {
    EXPECT_FALSE(mapper.map(key, true, false, false)) << key;
  }
}

TEST_F(PcKeys, EveryMappedKeyHasItsOwnCode) {
  std::vector<int> seen(512, -1);
  for (unsigned k = 0; k <= KEY_MAX; ++k) {
    const auto e = keys::plainMakeOfEvdev(k);
    if (!e) continue;
    EXPECT_FALSE(e->released()) << k;
    const int slot = (e->prefix == prefixGrey ? 256 : 0) + e->code;
    if (seen[static_cast<std::size_t>(slot)] >= 0)
      ADD_FAILURE() << k << " and " << seen[static_cast<std::size_t>(slot)];
    seen[static_cast<std::size_t>(slot)] = static_cast<int>(k);
  }
}

TEST(LinuxKeys, LinuxKeyCodesGiveThePcKeysOfTheSamePlace) {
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
      {KEY_SYSRQ, prefixGrey, 0x37},     {KEY_PAUSE, prefixPause, 0x45},    {KEY_RO, prefixNone, 0x73},
      {KEY_YEN, prefixNone, 0x7D},       {KEY_HENKAN, prefixNone, 0x79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    keys::PcKeyboard m;
    const auto e = m.map(c.code, true, false, false);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->prefix, c.prefix);
    EXPECT_EQ(e->code, c.make);
  }
  // The codes up to F12 that are plain PC keys are the PC's own codes.
  for (unsigned code = 1; code <= KEY_F12; ++code) {
    const auto e = keys::plainMakeOfEvdev(code);
    if (e && e->prefix == prefixNone) {
      EXPECT_EQ(e->code, code);
    }
  }
}

TEST(LinuxKeys, LayoutFreeKeysGoByTheirSymbol) {
  struct Case {
    unsigned sym, code;
  };
  const Case cases[] = {
      {XKB_KEY_Pause, KEY_PAUSE},
      {XKB_KEY_Break, KEY_PAUSE},
      {XKB_KEY_Scroll_Lock, KEY_SCROLLLOCK},
      {XKB_KEY_F1, KEY_F1},
      {XKB_KEY_F5, KEY_F5},
      {XKB_KEY_F10, KEY_F10},
      {XKB_KEY_F11, KEY_F11},
      {XKB_KEY_F12, KEY_F12},
      {XKB_KEY_Control_R, KEY_RIGHTCTRL},
      {XKB_KEY_KP_Enter, KEY_KPENTER},
      {XKB_KEY_Escape, KEY_ESC},
      {XKB_KEY_Num_Lock, KEY_NUMLOCK},
      {XKB_KEY_Print, KEY_SYSRQ},
      {XKB_KEY_Caps_Lock, KEY_CAPSLOCK},
      {XKB_KEY_Next, KEY_PAGEDOWN},
      {XKB_KEY_Alt_L, KEY_LEFTALT},
      {XKB_KEY_Shift_R, KEY_RIGHTSHIFT},
      {XKB_KEY_Delete, KEY_DELETE},
  };
  for (const Case& c : cases) EXPECT_EQ(keys::evdevOfKeysym(c.sym), c.code) << c.sym;
  // Letters, digits and signs go by their place instead.
  for (unsigned sym : {unsigned(XKB_KEY_a), unsigned(XKB_KEY_Q), unsigned(XKB_KEY_1), unsigned(XKB_KEY_semicolon),
                       unsigned(XKB_KEY_KP_5), unsigned(XKB_KEY_F13)})
    EXPECT_EQ(keys::evdevOfKeysym(sym), 0u) << sym;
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

// The rule over many window sizes, narrow or short on one axis only
// included: the picture keeps 4:3, lies inside the window, centred, and is
// the largest the mode allows.
TEST(SdlLayout, ThePictureFitsEveryWindowInBothModes) {
  std::vector<std::pair<int, int>> sizes = {{2000, 300}, {300, 2000}, {639, 2000}, {2000, 479}, {8, 1000},
                                            {1000, 6},   {641, 481},  {640, 479},  {4, 3},      {1920, 200}};
  for (int w = 4; w <= 2100; w += 53)
    for (int h = 3; h <= 1600; h += 41) sizes.emplace_back(w, h);
  constexpr int reductions[] = {1, 2, 4, 5, 8, 10, 16, 20, 32, 40, 80, 160};
  for (const bool whole : {false, true}) {
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (whole ? " whole" : ""));
      const Layout l = layoutFor(w, h, whole);
      EXPECT_GE(l.x, 0);
      EXPECT_GE(l.y, 0);
      EXPECT_LE(l.x + l.width, w);
      EXPECT_LE(l.y + l.height, h);
      EXPECT_EQ(l.x, (w - l.width) / 2);
      EXPECT_EQ(l.y, (h - l.height) / 2);
      if (whole) {
        int want = 0;  // the enlargement, or minus the reduction
        if (w >= screenWidth && h >= screenHeight) {
          want = std::min(w / screenWidth, h / screenHeight);
        } else {
          for (const int r : reductions)
            if (screenWidth / r <= w && screenHeight / r <= h) {
              want = -r;
              break;
            }
        }
        ASSERT_NE(want, 0);
        EXPECT_EQ(l.width, want > 0 ? screenWidth * want : screenWidth / -want);
        EXPECT_EQ(l.height, want > 0 ? screenHeight * want : screenHeight / -want);
      } else {
        // The largest 4:3 area: one side the window's, the other within a
        // pixel of three quarters or four thirds of it.
        EXPECT_TRUE(l.width == w || l.height == h);
        EXPECT_LE(std::abs(l.width * 3 - l.height * 4), 4);
      }
    }
  }
}

// Painting any of those windows stays inside its pixels, in both modes.
TEST(SdlLayout, PaintingStaysInsideTheWindow) {
  std::array<Rgb6, 16> palette{};
  palette[14] = {63, 63, 21};
  std::vector<std::uint8_t> surface(screenWidth * screenHeight, 14);
  const std::pair<int, int> sizes[] = {{2000, 300}, {300, 2000}, {639, 2000}, {2000, 479}, {8, 1000},
                                       {1000, 6},   {641, 481},  {640, 479},  {4, 3},      {1366, 768}};
  constexpr std::uint32_t guard = 0xDEADBEEFu;
  for (const bool whole : {false, true}) {
    if (whole)
      setenv("VOLTWING_WHOLE_SCALE", "1", 1);
    else
      unsetenv("VOLTWING_WHOLE_SCALE");
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (whole ? " whole" : ""));
      Painter p;
      // A row of guard words before and after the window's pixels.
      std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * (h + 2), guard);
      std::uint32_t* window = pixels.data() + w;
      const Region r = p.paint(surface.data(), palette, window, w, h, w, true);
      EXPECT_EQ(r, (Region{0, 0, w, h}));
      EXPECT_TRUE(std::all_of(pixels.begin(), pixels.begin() + w, [](std::uint32_t v) { return v == guard; }));
      EXPECT_TRUE(std::all_of(pixels.end() - w, pixels.end(), [](std::uint32_t v) { return v == guard; }));
      const Layout& l = p.layout();
      // The picture's middle is yellow, the corner outside it black.
      EXPECT_EQ(window[static_cast<std::size_t>(l.y + l.height / 2) * w + l.x + l.width / 2], 0xFFFFFF55u);
      if (l.x > 0 || l.y > 0) {
        EXPECT_EQ(window[0], 0xFF000000u);
      }
    }
  }
  unsetenv("VOLTWING_WHOLE_SCALE");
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

// The footprint mean in exact whole numbers, from the picture pixels alone:
// along x in units of 1/w of a picture pixel, picture pixel i spans
// [i * w, (i + 1) * w) and window pixel ox spans [ox * 640, (ox + 1) * 640),
// likewise along y; each overlap weighs as much as its area, the sum rounded
// half up.
std::uint32_t exactMean(const std::uint8_t* surface, const std::array<std::uint32_t, 16>& argb, int w, int h, int ox,
                        int oy) {
  const long wx0 = long(ox) * screenWidth, wx1 = wx0 + screenWidth;
  const long wy0 = long(oy) * screenHeight, wy1 = wy0 + screenHeight;
  std::uint64_t sum[3] = {0, 0, 0};
  for (int y = int(wy0 / h); y < screenHeight && long(y) * h < wy1; ++y) {
    const long hy = std::min(wy1, long(y + 1) * h) - std::max(wy0, long(y) * h);
    for (int x = int(wx0 / w); x < screenWidth && long(x) * w < wx1; ++x) {
      const long hx = std::min(wx1, long(x + 1) * w) - std::max(wx0, long(x) * w);
      const std::uint32_t c = argb[surface[static_cast<std::size_t>(y) * screenWidth + x]];
      for (int k = 0; k < 3; ++k) sum[k] += std::uint64_t(hx * hy) * (c >> (16 - 8 * k) & 0xFF);
    }
  }
  constexpr std::uint64_t total = std::uint64_t(screenWidth) * screenHeight;
  std::uint32_t out = 0xFF000000u;
  for (int k = 0; k < 3; ++k) out |= std::uint32_t((sum[k] + total / 2) / total) << (16 - 8 * k);
  return out;
}

// Every window pixel exactly the mean, at sizes where window rows and columns
// lie wholly in one picture pixel (and repeat the one before), straddle two,
// or cover several; for pictures whose rows are one colour but for their
// first or last pixel, and drawn whole or from a rectangle that starts on a
// repeated row.
TEST(SdlLayout, AreaScalerIsExactlyTheMeanAtEveryEdge) {
  std::array<std::uint32_t, 16> argb{};
  for (std::uint32_t i = 0; i < 16; ++i) argb[i] = 0xFF000000u | (i * 0x110B05u + 0x030507u);
  std::vector<std::uint8_t> surface(screenWidth * screenHeight, 1);
  auto at = [&](int x, int y) -> std::uint8_t& { return surface[static_cast<std::size_t>(y) * screenWidth + x]; };
  at(0, 0) = 14;
  at(639, 0) = 9;
  at(0, 479) = 9;
  at(639, 479) = 14;
  at(639, 10) = 12;  // rows of one colour but for the last pixel
  at(639, 11) = 12;
  at(0, 20) = 12;                                       // or the first
  for (int x = 0; x < screenWidth; ++x) at(x, 30) = 7;  // one row wholly of another colour
  for (int y = 40; y < 480; y += 97)
    for (int x = 3; x < screenWidth; x += 61) at(x, y) = static_cast<std::uint8_t>((x + y) % 16);
  for (int y = 200; y < 260; ++y)
    for (int x = 300; x < 372; ++x) at(x, y) = static_cast<std::uint8_t>((x * 7 + y * 3) % 16);
  struct Case {
    int w, h;
  };
  const Case cases[] = {
      {641, 481},    // just above one to one: nearly every pixel straddles at one edge
      {642, 482},    //
      {1280, 960},   // whole factors: no window pixel straddles
      {1920, 1440},  //
      {1440, 1080},  // 2.25
      {2880, 2160},  // 4.5: four whole rows of a picture row, then one that straddles
      {1066, 800},   //
      {640, 480},    // one to one
      {639, 479},    // just below
      {320, 240},    // reductions: several picture pixels to a window pixel
      {300, 225},    //
      {213, 160},    //
      {1000, 300},   // not 4:3
      {7, 5},        //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const AreaScaler scaler(c.w, c.h);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(c.w) * c.h, 0);
    scaler.draw(surface.data(), argb, wholeSurface, out.data(), c.w);
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const std::uint32_t want = exactMean(surface.data(), argb, c.w, c.h, x, y);
        if (out[static_cast<std::size_t>(y) * c.w + x] != want && ++wrong <= 5)
          ADD_FAILURE() << x << "," << y << ": " << std::hex << out[static_cast<std::size_t>(y) * c.w + x] << " vs "
                        << want;
      }
    EXPECT_EQ(wrong, 0);
    // A rectangle from the middle of a run of equal rows, into a buffer of its
    // own size: the same pixels as the whole.
    const Region r{c.w / 3, c.h / 2 + 1, c.w - c.w / 5, c.h};
    if (r.empty()) continue;
    const int rw = r.x1 - r.x0;
    std::vector<std::uint32_t> part(static_cast<std::size_t>(rw) * (r.y1 - r.y0), 0);
    scaler.drawPixels(surface.data(), argb, r, part.data(), rw);
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x)
        ASSERT_EQ(part[static_cast<std::size_t>(y - r.y0) * rw + (x - r.x0)],
                  out[static_cast<std::size_t>(y) * c.w + x])
            << x << "," << y;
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
  surface[0] = 14;                                                 // top-left corner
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

// --- What changed, and only that, at any size --------------------------------

namespace vw::window {
namespace {

using namespace picture;

// A line from (x0, y0) to (x1, y1) of colour c, `thick` pixels wide.
void drawLine(std::vector<std::uint8_t>& s, int x0, int y0, int x1, int y1, int thick, std::uint8_t c) {
  const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int i = 0; i <= steps; ++i) {
    const int x = x0 + (x1 - x0) * i / std::max(steps, 1), y = y0 + (y1 - y0) * i / std::max(steps, 1);
    for (int t = 0; t < thick; ++t)
      if (x + t < screenWidth) s[static_cast<std::size_t>(y) * screenWidth + x + t] = c;
  }
}

bool inAny(const std::vector<Region>& rs, int x, int y) {
  return std::any_of(rs.begin(), rs.end(),
                     [&](const Region& r) { return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1; });
}

TEST(ChangedRegions, HoldEveryDifferenceAndLittleElse) {
  struct Case {
    const char* what;
    void (*paint)(std::vector<std::uint8_t>&);
    std::size_t regions;  // how many; 0: not checked
  };
  const Case cases[] = {
      {"nothing", [](std::vector<std::uint8_t>&) {}, 0},
      {"one pixel", [](std::vector<std::uint8_t>& s) { s[5 * screenWidth + 7] = 3; }, 1},
      {"two far apart in one row",
       [](std::vector<std::uint8_t>& s) { s[10 * screenWidth + 5] = s[10 * screenWidth + 600] = 3; }, 2},
      {"a block",
       [](std::vector<std::uint8_t>& s) {
         for (int y = 100; y < 180; ++y) std::fill_n(&s[static_cast<std::size_t>(y) * screenWidth + 200], 90, 4);
       },
       1},
      {"everything", [](std::vector<std::uint8_t>& s) { std::fill(s.begin(), s.end(), 9); }, 1},
      {"the corners", [](std::vector<std::uint8_t>& s) { s[0] = s[639] = s[479 * 640] = s[479 * 640 + 639] = 1; }, 4},
      {"a diagonal", [](std::vector<std::uint8_t>& s) { drawLine(s, 100, 0, 500, 479, 3, 14); }, 0},
      {"two bolts' paths",
       [](std::vector<std::uint8_t>& s) {
         drawLine(s, 50, 10, 120, 300, 2, 14);
         drawLine(s, 120, 300, 80, 470, 2, 14);
         drawLine(s, 400, 40, 600, 200, 4, 14);
       },
       0},
  };
  const std::vector<std::uint8_t> before(screenWidth * screenHeight, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> after = before;
    c.paint(after);
    const auto rs = changedRegions(before.data(), after.data());
    long changed = 0;
    for (int y = 0; y < screenHeight; ++y)
      for (int x = 0; x < screenWidth; ++x) {
        if (before[static_cast<std::size_t>(y) * screenWidth + x] ==
            after[static_cast<std::size_t>(y) * screenWidth + x])
          continue;
        ++changed;
        EXPECT_TRUE(inAny(rs, x, y)) << x << "," << y << " changed but is in no region";
      }
    for (const Region& r : rs) {
      EXPECT_FALSE(r.empty());
      EXPECT_TRUE(r.x0 >= 0 && r.y0 >= 0 && r.x1 <= screenWidth && r.y1 <= screenHeight);
    }
    if (c.regions) {
      EXPECT_EQ(rs.size(), c.regions);
    }
    // Against a blank surface, what differs is what is not blank.
    EXPECT_EQ(regionsOtherThan(after.data(), 0), rs);
    if (changed == 0) {
      EXPECT_TRUE(rs.empty());
    }
    // Little else: a quarter more than what changed, with the few pixels that
    // join the runs of a row; a line's regions follow it, not its box.
    EXPECT_LE(areaOf(rs), changed * 5 / 4 + static_cast<long>(rs.size()) * 16) << rs.size() << " regions";
  }
}

// The commonest value, and the regions of the others around it.
TEST(ChangedRegions, TheCommonestValueAndTheRest) {
  struct Case {
    const char* what;
    void (*paint)(std::vector<std::uint8_t>&);
    std::uint8_t common;
  };
  const Case cases[] = {
      {"blank", [](std::vector<std::uint8_t>&) {}, 0},
      {"a few lines", [](std::vector<std::uint8_t>& s) { drawLine(s, 0, 0, 639, 479, 3, 14); }, 0},
      {"mostly another colour",
       [](std::vector<std::uint8_t>& s) {
         std::fill(s.begin() + 1000, s.end(), 9);
         drawLine(s, 20, 400, 600, 300, 2, 14);
       },
       9},
      {"half and half, the lower value wins",
       [](std::vector<std::uint8_t>& s) { std::fill(s.begin(), s.begin() + s.size() / 2, 5); }, 0},
      {"the last pixel alone differs", [](std::vector<std::uint8_t>& s) { s.back() = 3; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> s(screenWidth * screenHeight, 0);
    c.paint(s);
    EXPECT_EQ(commonValue(s.data()), c.common);
    const std::vector<std::uint8_t> plain(s.size(), c.common);
    const auto rs = regionsOtherThan(s.data(), c.common);
    EXPECT_EQ(rs, changedRegions(plain.data(), s.data()));
    for (int y = 0; y < screenHeight; ++y)
      for (int x = 0; x < screenWidth; ++x)
        if (s[static_cast<std::size_t>(y) * screenWidth + x] != c.common) {
          ASSERT_TRUE(inAny(rs, x, y)) << x << "," << y;
        }
  }
}

// Drawing a window a rectangle at a time gives the same pixels as drawing it
// whole, and the window pixels that a change reaches lie in the rectangles of
// the changed regions.
TEST(Placement, RectanglesAsTheWholeAndChangesWhereTheyShow) {
  std::vector<std::uint8_t> before(screenWidth * screenHeight, 0), after;
  for (int y = 0; y < screenHeight; ++y)
    for (int x = 0; x < screenWidth; ++x)
      before[static_cast<std::size_t>(y) * screenWidth + x] = static_cast<std::uint8_t>((x / 7 + y / 5) % 16);
  after = before;
  drawLine(after, 30, 20, 300, 460, 2, 14);
  drawLine(after, 600, 0, 610, 479, 1, 0);
  std::array<std::uint32_t, 16> argb{};
  for (std::uint32_t i = 0; i < 16; ++i) argb[i] = 0xFF000000u | (i * 0x110F07u);
  for (auto [w, h] : {std::pair{1920, 1080}, {1366, 768}, {1280, 1024}, {3840, 2160}, {320, 240}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Placement p(w, h, false);
    const Region a = p.area();
    const int aw = a.x1 - a.x0, ah = a.y1 - a.y0;
    auto whole = [&](const std::vector<std::uint8_t>& s) {
      std::vector<std::uint32_t> out(static_cast<std::size_t>(aw) * ah);
      p.render(s.data(), argb, a, out.data(), aw);
      return out;
    };
    const auto one = whole(before), two = whole(after);
    // Bars and area tile the window.
    long tiled = static_cast<long>(aw) * ah;
    for (const Region& b : p.bars()) tiled += static_cast<long>(b.x1 - b.x0) * (b.y1 - b.y0);
    EXPECT_EQ(tiled, static_cast<long>(w) * h);
    // A few rectangles, drawn alone.
    for (const Region& r : {Region{a.x0, a.y0, a.x0 + 1, a.y0 + 1}, Region{a.x0 + 3, a.y0 + 5, a.x0 + 70, a.y0 + 9},
                            Region{a.x1 - 13, a.y1 - 17, a.x1, a.y1}, a}) {
      const int rw = r.x1 - r.x0;
      std::vector<std::uint32_t> out(static_cast<std::size_t>(rw) * (r.y1 - r.y0));
      p.render(after.data(), argb, r, out.data(), rw);
      for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x)
          ASSERT_EQ(out[static_cast<std::size_t>(y - r.y0) * rw + (x - r.x0)],
                    two[static_cast<std::size_t>(y - a.y0) * aw + (x - a.x0)])
              << x << "," << y;
    }
    std::vector<Region> placed;
    for (const Region& r : changedRegions(before.data(), after.data())) placed.push_back(p.placed(r));
    for (int y = 0; y < ah; ++y)
      for (int x = 0; x < aw; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * aw + x;
        if (one[i] != two[i]) {
          ASSERT_TRUE(inAny(placed, a.x0 + x, a.y0 + y)) << x << "," << y << " is not sent";
        }
      }
  }
}

}  // namespace
}  // namespace vw::window
