// The flood fill from arbitrary screens and seeds: exactly the 4-connected
// region of non-border pixels around the seed takes the paint colour (nothing
// when the seed is off the screen or on the border colour); no other pixel,
// and nothing next to the surface, changes. With paint equal to border no
// painted pixel is left with an unpainted neighbour that is not border.
//
// Input: bytes for the seed, the two colours and the picture.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "services/graphics.hpp"

namespace {

using namespace vw;

int coordinate(FuzzedDataProvider& in, int limit) {
  switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0: return in.ConsumeIntegral<int>();
    case 1: return in.ConsumeIntegralInRange(-3, limit + 2);
    default: return in.ConsumeIntegralInRange(0, limit - 1);
  }
}

std::size_t indexOf(int x, int y) { return static_cast<std::size_t>(y) * screenWidth + static_cast<std::size_t>(x); }

// The region by a plain breadth-first search, as a mask.
std::vector<std::uint8_t> regionOf(const vw::fuzz::Surface& s, int x, int y, int border) {
  std::vector<std::uint8_t> in(s.size(), 0);
  if (!onScreen(x, y) || s[indexOf(x, y)] == border) return in;
  std::vector<std::size_t> queue{indexOf(x, y)};
  queue.reserve(s.size());
  in[queue.front()] = 1;
  for (std::size_t k = 0; k < queue.size(); ++k) {
    const int px = static_cast<int>(queue[k] % screenWidth), py = static_cast<int>(queue[k] / screenWidth);
    const int next[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
    for (const auto& n : next) {
      if (!onScreen(n[0], n[1])) continue;
      const std::size_t i = indexOf(n[0], n[1]);
      if (in[i] || s[i] == border) continue;
      in[i] = 1;
      queue.push_back(i);
    }
  }
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int x = coordinate(in, screenWidth), y = coordinate(in, screenHeight);
  const int paint = in.ConsumeIntegralInRange(0, 15);
  const int border = in.ConsumeBool() ? paint : in.ConsumeIntegralInRange(0, 15);

  vw::fuzz::Machine machine;
  setScreenMode(12);
  DisplayState& d = displayState();
  vw::fuzz::paintScreen(in, d.surface);
  const vw::fuzz::Surface before = d.surface;
  const auto palette = d.palette;
  const auto generation = d.generation;
  const int penX = d.penX, penY = d.penY;

  const auto status = machine.run([&] { floodFill(x, y, paint, border); });
  FUZZ_CHECK(!status && machine.reported().empty(), "an error from the fill at %d,%d", x, y);
  FUZZ_CHECK(std::memcmp(palette.data(), d.palette.data(), sizeof palette) == 0);
  FUZZ_CHECK(d.penX == penX && d.penY == penY);

  const std::vector<std::uint8_t> region = regionOf(before, x, y, border);
  bool any = false;
  for (int py = 0; py < screenHeight; ++py) {
    for (int px = 0; px < screenWidth; ++px) {
      const std::size_t i = indexOf(px, py);
      const int expected = region[i] ? paint : before[i];
      any = any || region[i];
      FUZZ_CHECK(d.surface[i] == expected, "seed %d,%d paint %d border %d: %d,%d is %d, was %d, expected %d", x, y,
                 paint, border, px, py, d.surface[i], before[i], expected);
    }
  }
  FUZZ_CHECK(!any || d.generation != generation);
  return 0;
}
