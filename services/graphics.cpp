#include "services/graphics.hpp"

#include <array>
#include <cmath>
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

// Moves the outside ends onto the screen edge; false when nothing is left.
bool clip(long long& x1, long long& y1, long long& x2, long long& y2) {
  for (;;) {
    const unsigned c1 = outcode(x1, y1), c2 = outcode(x2, y2);
    if ((c1 | c2) == 0) return true;
    if (c1 & c2) return false;
    const bool first = c1 != 0;
    long long& x = first ? x1 : x2;
    long long& y = first ? y1 : y2;
    const unsigned c = first ? c1 : c2;
    const long long dx = x2 - x1, dy = y2 - y1;
    if (c & (left | right)) {
      const long long edge = (c & left) ? 0 : screenWidth - 1;
      y = y1 + roundHalfUp(dy * (edge - x1), dx);
      x = edge;
    } else {
      const long long edge = (c & top) ? 0 : screenHeight - 1;
      x = x1 + roundHalfUp(dx * (edge - y1), dy);
      y = edge;
    }
  }
}

void requireGraphics() {
  if (!displayState().graphics) raiseError(illegalFunctionCall);
}

void lineBetween(int x1, int y1, int x2, int y2, int colour) {
  long long cx1 = x1, cy1 = y1, cx2 = x2, cy2 = y2;
  if (!clip(cx1, cy1, cx2, cy2)) return;
  const auto ink = static_cast<std::uint8_t>(colour);
  rasterise(static_cast<int>(cx1), static_cast<int>(cy1), static_cast<int>(cx2), static_cast<int>(cy2),
            [ink](int x, int y) { pixelAt(x, y) = ink; });
  pictureChanged();
}

// Pending runs of the fill; each run start is pushed at most once per side of
// a painted run, so twice the screen's pixel count always suffices.
struct Seed {
  std::int16_t x, y;
};
constexpr std::size_t fillCapacity = 2u * screenWidth * screenHeight;
std::vector<Seed>& fillStack() {
  static std::vector<Seed> stack = [] {
    std::vector<Seed> s;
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

void floodFill(int x, int y, int paint, int border) {
  if (!onScreen(x, y) || pixelAt(x, y) == border) return;
  const auto ink = static_cast<std::uint8_t>(paint);
  const auto wall = static_cast<std::uint8_t>(border);
  // With paint and border apart, painted pixels are remembered separately.
  static std::vector<bool> painted;
  const bool track = paint != border;
  if (track) painted.assign(static_cast<std::size_t>(screenWidth) * screenHeight, false);
  auto open = [&](int px, int py) {
    const std::uint8_t v = pixelAt(px, py);
    if (v == wall) return false;
    return !track || !painted[static_cast<std::size_t>(py) * screenWidth + static_cast<std::size_t>(px)];
  };
  auto& stack = fillStack();
  stack.clear();
  stack.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)});
  while (!stack.empty()) {
    const Seed s = stack.back();
    stack.pop_back();
    if (!open(s.x, s.y)) continue;
    int l = s.x, r = s.x;
    while (l > 0 && open(l - 1, s.y)) --l;
    while (r < screenWidth - 1 && open(r + 1, s.y)) ++r;
    std::uint8_t* row = &pixelAt(0, s.y);
    for (int i = l; i <= r; ++i) {
      row[i] = ink;
      if (track) painted[static_cast<std::size_t>(s.y) * screenWidth + static_cast<std::size_t>(i)] = true;
    }
    for (int ny : {s.y - 1, s.y + 1}) {
      if (ny < 0 || ny >= screenHeight) continue;
      bool inRun = false;
      for (int i = l; i <= r; ++i) {
        const bool o = open(i, ny);
        if (o && !inRun) {
          if (stack.size() == fillCapacity) raiseError(outOfMemory);
          stack.push_back({static_cast<std::int16_t>(i), static_cast<std::int16_t>(ny)});
        }
        inRun = o;
      }
    }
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
      case 'B':
        noDraw = true;
        break;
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
      default:
        raiseError(illegalFunctionCall);
    }
  }
}

}  // namespace vw
