#include "services/graphics.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "services/display.hpp"
#include "services/runtime.hpp"

namespace vw {

namespace {

// Pixel coordinates are 16-bit: nearest whole number, halves to even.
int toPixel(float v) {
  if (!(v >= -32768.5f && v <= 32767.5f)) raiseError(overflowError);
  const long r = std::lrint(v);
  if (r < -32768 || r > 32767) raiseError(overflowError);
  return static_cast<int>(r);
}

// floor(n / d) for d > 0.
long long floorDiv(long long n, long long d) {
  long long q = n / d;
  if ((n % d != 0) && (n < 0)) --q;
  return q;
}

// n / d rounded to the nearest whole number, a half upwards.
long long roundHalfUp(long long n, long long d) {
  if (d < 0) {
    n = -n;
    d = -d;
  }
  return floorDiv(2 * n + d, 2 * d);
}

enum : unsigned { left = 1, right = 2, top = 4, bottom = 8 };

unsigned outcode(long long x, long long y) {
  unsigned c = 0;
  if (x < 0) c |= left;
  if (x > screenWidth - 1) c |= right;
  if (y < 0) c |= top;
  if (y > screenHeight - 1) c |= bottom;
  return c;
}

// Moves the outside ends along the line as given onto the screen edge; false
// when nothing is left. Each move is computed from the original ends, so
// rounding in a first move does not bend the line for a second one; a line
// that only grazes a corner can bounce between two edges, hence the bound.
bool clip(long long& x1, long long& y1, long long& x2, long long& y2) {
  const long long ox1 = x1, oy1 = y1, dx = x2 - x1, dy = y2 - y1;
  for (int moves = 0; moves < 8; ++moves) {
    const unsigned c1 = outcode(x1, y1), c2 = outcode(x2, y2);
    if ((c1 | c2) == 0) return true;
    if (c1 & c2) return false;
    const bool first = c1 != 0;
    long long& x = first ? x1 : x2;
    long long& y = first ? y1 : y2;
    const unsigned c = first ? c1 : c2;
    if (c & (left | right)) {
      const long long edge = (c & left) ? 0 : screenWidth - 1;
      y = oy1 + roundHalfUp(dy * (edge - ox1), dx);
      x = edge;
    } else {
      const long long edge = (c & top) ? 0 : screenHeight - 1;
      x = ox1 + roundHalfUp(dx * (edge - oy1), dy);
      y = edge;
    }
  }
  return false;
}

void requireGraphics() {
  if (!displayState().graphics) raiseError(illegalFunctionCall);
}

void lineBetween(int x1, int y1, int x2, int y2, int colour) {
  long long cx1 = x1, cy1 = y1, cx2 = x2, cy2 = y2;
  if (!clip(cx1, cy1, cx2, cy2)) return;
  const auto ink = static_cast<std::uint8_t>(colour);
  std::uint8_t* const surface = displayState().surface.data();
  rasterise(static_cast<int>(cx1), static_cast<int>(cy1), static_cast<int>(cx2), static_cast<int>(cy2),
            [ink, surface](int x, int y) {
              surface[static_cast<std::size_t>(y) * screenWidth + static_cast<std::size_t>(x)] = ink;
            });
  pictureChanged();
}

// Pending work of the fill: segments of a row still to be explored. Every
// push follows a painted segment (one for the row ahead, at most two for the
// row behind) so three entries per pixel always suffice.
struct Segment {
  std::int16_t y, xl, xr, dy;
};
constexpr std::size_t fillCapacity = 3u * screenWidth * screenHeight + 2;
std::vector<Segment>& fillStack() {
  static std::vector<Segment> stack = [] {
    std::vector<Segment> s;
    s.reserve(fillCapacity);
    return s;
  }();
  return stack;
}

}  // namespace

void drawLine(float x1, float y1, float x2, float y2) {
  requireGraphics();
  const int px1 = toPixel(x1), py1 = toPixel(y1), px2 = toPixel(x2), py2 = toPixel(y2);
  auto& d = displayState();
  d.penX = px2;
  d.penY = py2;
  lineBetween(px1, py1, px2, py2, d.foreground);
}

namespace {
// The fill proper; Track when painted pixels are not border themselves.
template <bool Track>
void fillRegion(int x, int y, std::uint8_t ink, std::uint8_t wall) {
  std::uint8_t* const surface = displayState().surface.data();
  static std::vector<bool> painted;
  if (Track) painted.assign(static_cast<std::size_t>(screenWidth) * screenHeight, false);
  auto index = [](int px, int py) { return static_cast<std::size_t>(py) * screenWidth + static_cast<std::size_t>(px); };
  auto open = [&](int px, int py) {
    const std::size_t i = index(px, py);
    return surface[i] != wall && (!Track || !painted[i]);
  };
  auto set = [&](int px, int py) {
    const std::size_t i = index(px, py);
    surface[i] = ink;
    if (Track) painted[i] = true;
  };
  auto& stack = fillStack();
  stack.clear();
  // A segment [xl, xr] of row y was painted; row y + dy next to it is to be explored.
  auto push = [&](int py, int xl, int xr, int dy) {
    if (py + dy < 0 || py + dy >= screenHeight) return;
    if (stack.size() == fillCapacity) raiseError(outOfMemory);
    stack.push_back({static_cast<std::int16_t>(py), static_cast<std::int16_t>(xl), static_cast<std::int16_t>(xr),
                     static_cast<std::int16_t>(dy)});
  };
  push(y, x, x, 1);
  push(y + 1, x, x, -1);
  while (!stack.empty()) {
    const Segment s = stack.back();
    stack.pop_back();
    const int dy = s.dy, row = s.y + dy, x1 = s.xl, x2 = s.xr;
    int px = x1;
    int l;
    while (px >= 0 && open(px, row)) set(px--, row);
    if (px < x1) {
      l = px + 1;
      if (l < x1) push(row, l, x1 - 1, -dy);  // the run reaches back past the segment's left end
      px = x1 + 1;
    } else {
      l = px;  // no run starts at x1: look for the next open pixel
      goto skip;
    }
    do {
      while (px < screenWidth && open(px, row)) set(px++, row);
      push(row, l, px - 1, dy);
      if (px > x2 + 1) push(row, x2 + 1, px - 1, -dy);  // and past its right end
    skip:
      for (++px; px <= x2 && !open(px, row); ++px) {
      }
      l = px;
    } while (px <= x2);
  }
}
}  // namespace

void floodFill(int x, int y, int paint, int border) {
  if (!onScreen(x, y) || pixelAt(x, y) == border) return;
  const auto ink = static_cast<std::uint8_t>(paint), wall = static_cast<std::uint8_t>(border);
  if (paint == border) {
    fillRegion<false>(x, y, ink, wall);  // a painted pixel is border at once
  } else {
    fillRegion<true>(x, y, ink, wall);
  }
  pictureChanged();
}

void runDrawCommands(std::string_view commands) {
  requireGraphics();
  auto& d = displayState();
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < commands.size() && (commands[i] == ' ' || commands[i] == '\t')) ++i;
  };
  auto number = [&]() -> int {
    skipBlanks();
    if (i >= commands.size() || commands[i] < '0' || commands[i] > '9') raiseError(illegalFunctionCall);
    long value = 0;
    while (i < commands.size() && commands[i] >= '0' && commands[i] <= '9') {
      value = value * 10 + (commands[i] - '0');
      if (value > 32767) raiseError(illegalFunctionCall);
      ++i;
    }
    return static_cast<int>(value);
  };
  bool noDraw = false;
  for (;;) {
    skipBlanks();
    if (i >= commands.size()) break;
    char c = commands[i++];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    switch (c) {
      case 'B': noDraw = true; break;
      case 'D':
      case 'U':
      case 'L':
      case 'R': {
        const int n = number();
        long nx = d.penX, ny = d.penY;
        if (c == 'D') ny += n;
        if (c == 'U') ny -= n;
        if (c == 'L') nx -= n;
        if (c == 'R') nx += n;
        if (nx < -32768 || nx > 32767 || ny < -32768 || ny > 32767) raiseError(overflowError);
        if (!noDraw) lineBetween(d.penX, d.penY, static_cast<int>(nx), static_cast<int>(ny), d.foreground);
        d.penX = static_cast<int>(nx);
        d.penY = static_cast<int>(ny);
        noDraw = false;
        break;
      }
      case 'P': {
        const int paint = number();
        skipBlanks();
        if (i >= commands.size() || commands[i] != ',') raiseError(illegalFunctionCall);
        ++i;
        const int border = number();
        if (paint > 15 || border > 15) raiseError(illegalFunctionCall);
        floodFill(d.penX, d.penY, paint, border);
        break;
      }
      default: raiseError(illegalFunctionCall);
    }
  }
}

}  // namespace vw
