// The Wayland client's own arithmetic and bookkeeping, without a compositor:
// where the picture's buffer goes, the outputs as they come and go, the
// one-copy lock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/display_choice.hpp"
#include "platform/wayland/client.hpp"
#include "platform/wayland/outputs.hpp"
#include "platform/wayland/window.hpp"

namespace vw::wayland {
namespace {

TEST(WaylandPicture, TheBufferCoversThePictureInWholeLogicalPixels) {
  struct Case {
    int width, height, scale;
    PictureGeometry want;  // layout x, y, width, height; buffer x, y, width, height
  };
  const Case cases[] = {
      {1920, 1080, 1, {{240, 0, 1440, 1080, 0}, 240, 0, 1440, 1080}},
      {1920, 1080, 2, {{240, 0, 1440, 1080, 0}, 240, 0, 1440, 1080}},
      // 1024x768 at x 171: a logical pixel (two real ones) begins at 170.
      {1366, 768, 2, {{171, 0, 1024, 768, 0}, 170, 0, 1026, 768}},
      {1280, 1024, 1, {{0, 32, 1280, 960, 2}, 0, 32, 1280, 960}},
      {1280, 1026, 3, {{0, 33, 1280, 960, 2}, 0, 33, 1281, 960}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.scale));
    const PictureGeometry g = pictureGeometry(c.width, c.height, c.scale, false);
    EXPECT_EQ(g.layout.x, c.want.layout.x);
    EXPECT_EQ(g.layout.y, c.want.layout.y);
    EXPECT_EQ(g.layout.width, c.want.layout.width);
    EXPECT_EQ(g.layout.height, c.want.layout.height);
    EXPECT_EQ(g.x, c.want.x);
    EXPECT_EQ(g.y, c.want.y);
    EXPECT_EQ(g.width, c.want.width);
    EXPECT_EQ(g.height, c.want.height);
  }
  // Every size: whole logical pixels, the picture inside, less than one
  // logical pixel of black around it.
  for (int scale = 1; scale <= 3; ++scale) {
    for (int w = 60; w <= 700; w += 7) {
      for (int h = 50; h <= 520; h += 11) {
        const PictureGeometry g = pictureGeometry(w * scale, h * scale, scale, false);
        const auto& l = g.layout;
        ASSERT_EQ(g.x % scale, 0);
        ASSERT_EQ(g.y % scale, 0);
        ASSERT_EQ(g.width % scale, 0);
        ASSERT_EQ(g.height % scale, 0);
        ASSERT_LE(g.x, l.x);
        ASSERT_LE(g.y, l.y);
        ASSERT_LT(l.x - g.x, scale);
        ASSERT_LT(l.y - g.y, scale);
        ASSERT_GE(g.x + g.width, l.x + l.width);
        ASSERT_GE(g.y + g.height, l.y + l.height);
        ASSERT_LT(g.x + g.width - (l.x + l.width), scale);
        ASSERT_LE(g.x + g.width, w * scale);
        ASSERT_LE(g.y + g.height, h * scale);
      }
    }
  }
}

TEST(WaylandOutputs, AnOutputGoneLeavesTheOthersTheirOwnEntries) {
  // Three outputs, each known by its registry name and described by the
  // compositor; the middle one goes.
  for (const std::uint32_t gone : {7u, 9u, 12u}) {
    SCOPED_TRACE(gone);
    Outputs outputs;
    const std::uint32_t names[] = {7, 9, 12};
    for (std::uint32_t n : names) {
      Output& o = outputs.add(nullptr, n, 3);
      o.modeWidth = static_cast<int>(n) * 100;
      o.described = n != 12;  // the last not yet described
    }
    EXPECT_EQ(outputs.withoutWindow().size(), 2u);
    EXPECT_FALSE(outputs.remove(42));  // not an output (a seat, say)
    ASSERT_TRUE(outputs.remove(gone));
    EXPECT_EQ(outputs.find(gone), nullptr);
    EXPECT_EQ(outputs.all().size(), 2u);
    for (std::uint32_t n : names) {
      if (n == gone) continue;
      const Output* o = outputs.find(n);
      ASSERT_NE(o, nullptr) << n;
      EXPECT_EQ(o->modeWidth, static_cast<int>(n) * 100);
    }
    // Every described output left gets a window anew, the undescribed one not
    // yet.
    std::vector<std::uint32_t> want;
    for (std::uint32_t n : {7u, 9u})
      if (n != gone) want.push_back(n);
    std::vector<std::uint32_t> got;
    for (const Output* o : outputs.withoutWindow()) got.push_back(o->name);
    EXPECT_EQ(got, want);
    EXPECT_FALSE(outputs.remove(gone));
  }
}

TEST(WaylandLock, OneCopyADisplay) {
  char dir[] = "/tmp/vw-lock-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  EXPECT_EQ(lockFileName("wayland-1"), "voltwing-wayland-1.lock");
  EXPECT_EQ(lockFileName("/run/user/0/wayland-0"), "voltwing-_run_user_0_wayland-0.lock");
  {
    DisplayLock first;
    ASSERT_TRUE(first.take(dir, "wayland-1"));
    DisplayLock second, other;
    EXPECT_FALSE(second.take(dir, "wayland-1"));
    EXPECT_TRUE(other.take(dir, "wayland-2"));  // another display
  }
  DisplayLock after;  // the first gone, the next copy runs
  EXPECT_TRUE(after.take(dir, "wayland-1"));
  // No runtime folder: no lock to take, and no copy stopped.
  DisplayLock none;
  EXPECT_TRUE(none.take(nullptr, "wayland-1"));
  for (const char* f : {"voltwing-wayland-1.lock", "voltwing-wayland-2.lock"})
    unlink((std::string(dir) + "/" + f).c_str());
  rmdir(dir);
}

TEST(WaylandLock, TheEnvironmentDecidesWhetherToTry) {
  struct Case {
    const char *wayland, *runtime, *handed, *driver;
    bool want;
  };
  const Case cases[] = {
      {"wayland-1", "/run/user/1000", nullptr, nullptr, true},
      {"wayland-1", nullptr, nullptr, nullptr, false},  // libwayland would complain
      {"/run/user/1000/wayland-1", nullptr, nullptr, nullptr, true},
      {nullptr, "/run/user/1000", nullptr, nullptr, false},
      {"", "/run/user/1000", nullptr, nullptr, false},
      {"wayland-1", "/run/user/1000", "0x400001", nullptr, false},
      {"wayland-1", "/run/user/1000", nullptr, "x11", false},
      {"wayland-1", "/run/user/1000", nullptr, "wayland", true},
  };
  auto put = [](const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  };
  for (const Case& c : cases) {
    put("WAYLAND_DISPLAY", c.wayland);
    put("XDG_RUNTIME_DIR", c.runtime);
    put("XSCREENSAVER_WINDOW", c.handed);
    put("SDL_VIDEODRIVER", c.driver);
    EXPECT_EQ(core::waylandWanted(), c.want) << (c.wayland ? c.wayland : "-") << " " << (c.runtime ? c.runtime : "-");
  }
  for (const char* v : {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XSCREENSAVER_WINDOW", "SDL_VIDEODRIVER"}) unsetenv(v);
}

}  // namespace
}  // namespace vw::wayland
