#pragma once
#include <cstdlib>
#include <utility>

namespace vw {

// The minor coordinate moves as soon as the ideal line is a quarter pixel past
// the current one: err starts at 4*minor - major.
template <typename Plot>
void rasterise(int x1, int y1, int x2, int y2, Plot plot) {
  if (x2 < x1) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const int dx = x2 - x1;
  const int dy = std::abs(y2 - y1);
  const int sy = y2 >= y1 ? 1 : -1;
  if (dx > dy) {
    int err = 4 * dy - dx;
    int y = y1;
    for (int x = x1; x <= x2; ++x) {
      plot(x, y);
      if (err >= 0) {
        y += sy;
        err += 4 * (dy - dx);
      } else {
        err += 4 * dy;
      }
    }
  } else {
    // Equal lengths count as vertical.
    int err = 4 * dx - dy;
    int x = x1;
    for (int j = 0, y = y1; j <= dy; ++j, y += sy) {
      plot(x, y);
      if (err >= 0) {
        ++x;
        err += 4 * (dx - dy);
      } else {
        err += 4 * dx;
      }
    }
  }
}

}  // namespace vw
