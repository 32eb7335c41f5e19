// Linux key codes as the PC keyboard's scan codes, by the key's place.
#include "platform/keys/evdev_keys.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <vector>

namespace vw::keys {
namespace {

// Presses and releases each key without modifiers and expects the same prefix and code both times,
// with releaseBit added on the release.
TEST(EvdevKeys, LinuxKeyCodesGiveThePcKeysOfTheSamePlace) {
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
      {KEY_COMPOSE, prefixGrey, 0x5D},   {KEY_RO, prefixNone, 0x73},        {KEY_YEN, prefixNone, 0x7D},
      {KEY_SYSRQ, prefixGrey, 0x37},     {KEY_PAUSE, prefixPause, 0x45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A new mapper for each key, so that nothing remembered from one case can affect the next.
    EvdevMapper m;
    const auto e = m.map(c.code, true, false, false);
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->prefix, c.prefix);
    EXPECT_EQ(e->code, c.make);
    const auto up = m.map(c.code, false, false, false);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->prefix, c.prefix);
    EXPECT_EQ(up->code, c.make | releaseBit);
  }
  // Codes up to F12 that are plain PC keys are the PC's own codes.
  for (unsigned code = 1; code <= KEY_F12; ++code) {
    const auto e = plainMakeOfEvdev(code);
    // Only unprefixed results are compared: KEY_A is 30, which is 0x1E. Codes without a PC key,
    // such as 84, give nothing and are passed over.
    if (e && e->prefix == prefixNone) {
      EXPECT_EQ(e->code, code);
    }
  }
  // Keys a PC keyboard lacks.
  for (unsigned code :
       {0u, 84u, unsigned(KEY_ZENKAKUHANKAKU), unsigned(KEY_MUTE), unsigned(KEY_F13), unsigned(KEY_MAX)}) {
    EvdevMapper m;
    EXPECT_FALSE(m.map(code, true, false, false)) << code;
  }
}

// Guards against two Linux keys mapping to one scan code, which the receiving side could not tell
// apart.
TEST(EvdevKeys, EveryKeyHasItsOwnCode) {
  std::vector<int> seen(512, -1);
  for (unsigned code = 0; code <= KEY_MAX; ++code) {
    const auto e = plainMakeOfEvdev(code);
    if (!e) continue;
    EXPECT_FALSE(e->released()) << code;
    // Unprefixed codes use slots 0 to 255 and grey ones 256 to 511, so right Ctrl, grey 0x1D,
    // lands in 285 and stays apart from plain 0x1D in 29.
    const auto slot = static_cast<std::size_t>((e->prefix == prefixGrey ? 256 : 0) + e->code);
    // -1 marks a free slot; otherwise the slot holds the earlier key, and the message names both.
    EXPECT_EQ(seen[slot], -1) << code << " and " << seen[slot];
    seen[slot] = static_cast<int>(code);
  }
}

TEST(EvdevKeys, PauseAndPrintTakeTheirFormFromTheModifiersAtThePress) {
  struct Case {
    unsigned code;
    bool ctrl, alt;
    ScanEvent make;
  };
  const Case cases[] = {
      {KEY_PAUSE, false, false, {prefixPause, 0x45}},
      {KEY_PAUSE, true, false, {prefixGrey, 0x46}},  // Break
      {KEY_SYSRQ, false, false, {prefixGrey, 0x37}},
      {KEY_SYSRQ, false, true, {prefixNone, 0x54}},  // SysRq
  };
  for (const Case& c : cases) {
    // Packs the case into one number for the failure message: KEY_PAUSE is 119, so with Ctrl it
    // reads 119 * 4 + 2 = 478.
    SCOPED_TRACE(c.code * 4 + c.ctrl * 2 + c.alt);
    EvdevMapper m;
    const auto down = m.map(c.code, true, c.ctrl, c.alt);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->prefix, c.make.prefix);
    EXPECT_EQ(down->code, c.make.code);
    // Released in the same form, whatever is held by then.
    const auto up = m.map(c.code, false, !c.ctrl, !c.alt);
    // Both modifiers were flipped for the release, so the mapper has to remember the form of the
    // press. Pause pressed with Ctrl is grey 0x46 and must come up as grey 0x46 with releaseBit;
    // in the other form the pressed key would never be released.
    ASSERT_TRUE(up);
    EXPECT_EQ(up->prefix, c.make.prefix);
    EXPECT_EQ(up->code, c.make.code | releaseBit);
  }
}

}  // namespace
}  // namespace vw::keys
