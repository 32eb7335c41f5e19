// drawLine over arbitrary coordinates: a coordinate beyond 16 bits is
// "Overflow" and draws nothing; otherwise the pen ends on the rounded second
// point and the pixels that change are a line: inside the screen and the
// line's bounding box, one pixel per step along one axis with no gaps, within
// two pixels of the ideal line, and covering the part of it on the screen.
// Nothing next to the surface changes.
//
// Input: bytes for the four coordinates, the foreground and the background.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "services/graphics.hpp"

namespace {

using namespace vw;

float coordinate(FuzzedDataProvider& in, int onScreenLimit) {
  const int whole = in.ConsumeIntegralInRange(-20, onScreenLimit + 20);
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: {
      const auto bits = in.ConsumeIntegral<std::uint32_t>();
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
    case 1: return static_cast<float>(in.ConsumeIntegralInRange(-32769, 32768));
    case 2: return static_cast<float>(in.ConsumeIntegralInRange(-32769, 32768)) + 0.5f;
    case 3: return static_cast<float>(whole) + 0.5f;
    case 4: return static_cast<float>(in.ConsumeIntegralInRange(-2000, onScreenLimit + 2000));
    default: return static_cast<float>(whole);
  }
}

// The pixel coordinate of a value: nearest whole number, halves to even;
// none beyond 16 bits.
std::optional<long> pixelOf(float v) {
  if (!std::isfinite(v)) return std::nullopt;
  const double r = std::nearbyint(static_cast<double>(v));
  if (r < -32768 || r > 32767) return std::nullopt;
  return static_cast<long>(r);
}

// The part of the ideal segment inside [0, 639] x [0, 479] (Liang-Barsky),
// or false when none is.
bool clipIdeal(double& x1, double& y1, double& x2, double& y2, double margin) {
  double t0 = 0, t1 = 1;
  const double dx = x2 - x1, dy = y2 - y1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x1 - margin, screenWidth - 1 - margin - x1, y1 - margin, screenHeight - 1 - margin - y1};
  for (int k = 0; k < 4; ++k) {
    if (p[k] == 0) {
      if (q[k] < 0) return false;
      continue;
    }
    const double t = q[k] / p[k];
    if (p[k] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
  }
  if (t0 > t1) return false;
  const double ax = x1 + t0 * dx, ay = y1 + t0 * dy, bx = x1 + t1 * dx, by = y1 + t1 * dy;
  x1 = ax;
  y1 = ay;
  x2 = bx;
  y2 = by;
  return true;
}

struct Pixel {
  int x, y;
};

// One pixel per step along one axis, no gaps, each step moving at most one
// pixel across, always the same way.
bool isLine(std::vector<Pixel> p, bool alongX) {
  auto major = [alongX](const Pixel& a) { return alongX ? a.x : a.y; };
  auto minor = [alongX](const Pixel& a) { return alongX ? a.y : a.x; };
  std::sort(p.begin(), p.end(), [&](const Pixel& a, const Pixel& b) { return major(a) < major(b); });
  int direction = 0;
  for (std::size_t k = 1; k < p.size(); ++k) {
    if (major(p[k]) != major(p[k - 1]) + 1) return false;
    const int step = minor(p[k]) - minor(p[k - 1]);
    if (step < -1 || step > 1) return false;
    if (step != 0) {
      if (direction != 0 && step != direction) return false;
      direction = step;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const float x1 = coordinate(in, screenWidth), y1 = coordinate(in, screenHeight);
  const float x2 = coordinate(in, screenWidth), y2 = coordinate(in, screenHeight);
  const int foreground = in.ConsumeIntegralInRange(0, 15);
  const auto background = static_cast<std::uint8_t>((foreground + in.ConsumeIntegralInRange(1, 15)) % 16);
  const bool graphics = in.ConsumeIntegralInRange(0, 31) != 0;

  vw::fuzz::Machine machine;
  DisplayState& d = displayState();
  if (graphics) {
    setScreenMode(12);
    setForeground(foreground);
  }
  d.surface.fill(background);
  d.penX = -7;
  d.penY = -9;
  const DisplayState before = d;

  const auto status = machine.run([&] { drawLine(x1, y1, x2, y2); });
  const std::string error = machine.onlyError();

  // Whatever happened, the memory next to the surface is as it was.
  FUZZ_CHECK(std::memcmp(d.palette.data(), before.palette.data(), sizeof d.palette) == 0);
  const auto px1 = pixelOf(x1), py1 = pixelOf(y1), px2 = pixelOf(x2), py2 = pixelOf(y2);
  if (!graphics || !px1 || !py1 || !px2 || !py2) {
    FUZZ_CHECK(status == 1, "%.9g,%.9g - %.9g,%.9g", static_cast<double>(x1), static_cast<double>(y1),
               static_cast<double>(x2), static_cast<double>(y2));
    FUZZ_CHECK(error == (graphics ? "Overflow" : "Illegal function call"), "'%s'", error.c_str());
    const auto rest = static_cast<std::ptrdiff_t>(vw::fuzz::firstRowAfterReport()) * screenWidth;
    FUZZ_CHECK(std::equal(d.surface.begin() + rest, d.surface.end(), before.surface.begin() + rest));
    FUZZ_CHECK(d.penX == before.penX && d.penY == before.penY);
    return 0;
  }
  FUZZ_CHECK(!status && error.empty(), "'%s'", error.c_str());
  FUZZ_CHECK(d.penX == *px2 && d.penY == *py2, "pen %d,%d", d.penX, d.penY);
  FUZZ_CHECK(d.graphics == before.graphics && d.used == before.used && d.foreground == before.foreground &&
             d.cursorRow == before.cursorRow && d.cursorColumn == before.cursorColumn &&
             d.cursorVisible == before.cursorVisible);

  const long minX = std::min(*px1, *px2), maxX = std::max(*px1, *px2);
  const long minY = std::min(*py1, *py2), maxY = std::max(*py1, *py2);
  std::vector<Pixel> changed;
  for (int y = 0; y < screenHeight; ++y) {
    for (int x = 0; x < screenWidth; ++x) {
      const std::uint8_t c = d.surface[static_cast<std::size_t>(y) * screenWidth + static_cast<std::size_t>(x)];
      if (c == background) continue;
      FUZZ_CHECK(c == foreground, "%d,%d became %d", x, y, c);
      FUZZ_CHECK(x >= minX && x <= maxX && y >= minY && y <= maxY, "%d,%d outside %ld,%ld - %ld,%ld", x, y, *px1, *py1,
                 *px2, *py2);
      changed.push_back({x, y});
    }
  }
  FUZZ_CHECK(changed.empty() || d.generation != before.generation);
  FUZZ_CHECK(isLine(changed, true) || isLine(changed, false), "%zu pixels for %ld,%ld - %ld,%ld", changed.size(), *px1,
             *py1, *px2, *py2);

  const double ax = static_cast<double>(*px1), ay = static_cast<double>(*py1);
  const double bx = static_cast<double>(*px2), by = static_cast<double>(*py2);
  const double length = std::hypot(bx - ax, by - ay);
  for (const Pixel& p : changed) {
    const double off = length == 0 ? std::hypot(p.x - ax, p.y - ay)
                                   : std::abs((bx - ax) * (p.y - ay) - (by - ay) * (p.x - ax)) / length;
    FUZZ_CHECK(off <= 2.0, "%d,%d lies %.3f from %ld,%ld - %ld,%ld", p.x, p.y, off, *px1, *py1, *px2, *py2);
  }

  // Where the ideal line is on the screen, the drawn one is too. An end moved
  // onto the edge is rounded, and the next move of the other end (or of the
  // same end onto a second edge) starts from there: after two moves the drawn
  // end can be well short of the ideal one on a steep line, so the length is
  // checked only where at most one move is needed.
  auto boundariesBeyond = [](long x, long y) {
    return (x < 0) + (x > screenWidth - 1) + (y < 0) + (y > screenHeight - 1);
  };
  const int moves = boundariesBeyond(*px1, *py1) + boundariesBeyond(*px2, *py2);
  double cx1 = ax, cy1 = ay, cx2 = bx, cy2 = by;
  if (clipIdeal(cx1, cy1, cx2, cy2, 0.0)) {
    const double extent = std::max(std::abs(cx2 - cx1), std::abs(cy2 - cy1));
    FUZZ_CHECK(moves > 1 || static_cast<double>(changed.size()) >= extent, "%zu pixels for %.1f of %ld,%ld - %ld,%ld",
               changed.size(), extent, *px1, *py1, *px2, *py2);
    double ix1 = ax, iy1 = ay, ix2 = bx, iy2 = by;
    FUZZ_CHECK(!changed.empty() || !clipIdeal(ix1, iy1, ix2, iy2, 2.0), "nothing for %ld,%ld - %ld,%ld", *px1, *py1,
               *px2, *py2);
  } else {
    double ix1 = ax, iy1 = ay, ix2 = bx, iy2 = by;
    FUZZ_CHECK(changed.size() <= 3 || clipIdeal(ix1, iy1, ix2, iy2, -2.0), "%zu pixels off the screen", changed.size());
  }
  if (onScreen(static_cast<int>(*px1), static_cast<int>(*py1)) &&
      onScreen(static_cast<int>(*px2), static_cast<int>(*py2))) {
    FUZZ_CHECK(static_cast<long>(changed.size()) == std::max(maxX - minX, maxY - minY) + 1);
    FUZZ_CHECK(pixelAt(static_cast<int>(*px1), static_cast<int>(*py1)) == foreground);
    FUZZ_CHECK(pixelAt(static_cast<int>(*px2), static_cast<int>(*py2)) == foreground);
  }
  return 0;
}
