/*
 * Fits a 640x480 surface of palette indices into a window and turns it into pixels. A layout
 * either enlarges or reduces, never both: drawRegion serves the enlarging kind and writes into the
 * window's own memory, while convertSurface averages blocks down into a separate buffer of ARGB
 * words. changedRegion compares two surfaces so that drawRegion can be given just the rectangle
 * that differs. Nothing is kept between calls; buffers belong to the caller, and their sizes are
 * not checked here.
 */
#include "platform/window/layout.hpp"

#include <algorithm>
#include <cstring>

namespace vw::window {

namespace {
// Factors that divide both 640 and 480.
constexpr int reductions[] = {2, 4, 5, 8, 10, 16, 20, 32, 40, 80, 160};
}  // namespace

Layout layoutFor(int windowWidth, int windowHeight) {
  Layout l;
  if (windowWidth >= screenWidth && windowHeight >= screenHeight) {
    // The tighter side decides: 1920x1080 gives min(3, 2) = 2, a 1280x960 picture at 320, 60.
    l.scale = std::min(windowWidth / screenWidth, windowHeight / screenHeight);
    l.width = screenWidth * l.scale;
    l.height = screenHeight * l.scale;
  } else {
    // Factors rise, so the first that fits leaves the largest picture: 300x200 refuses 2 (320
    // wide) and takes 4, 160x120. If none fits, 160 stays, and the 4x3 picture may get a negative
    // corner below.
    for (int r : reductions) {
      l.reduction = r;
      if (screenWidth / r <= windowWidth && screenHeight / r <= windowHeight) break;
    }
    l.width = screenWidth / l.reduction;
    l.height = screenHeight / l.reduction;
  }
  l.x = (windowWidth - l.width) / 2;
  l.y = (windowHeight - l.height) / 2;
  return l;
}

std::array<std::uint32_t, 16> paletteArgb(const std::array<Rgb6, 16>& palette) {
  std::array<std::uint32_t, 16> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = 0xFF000000u | rgb8(palette[i]);
  }
  return out;
}

// Here `pitch` counts pixels, whereas in drawRegion it counts bytes.
void convertSurface(const std::uint8_t* surface, const std::array<std::uint32_t, 16>& palette, int reduction,
                    std::uint32_t* out, int pitch) {
  if (reduction <= 1) {
    for (int y = 0; y < screenHeight; ++y) {
      const std::uint8_t* src = surface + static_cast<std::size_t>(y) * screenWidth;
      std::uint32_t* dst = out + static_cast<std::size_t>(y) * pitch;
      for (int x = 0; x < screenWidth; ++x) dst[x] = palette[src[x] & 15];
    }
    return;
  }
  const int w = screenWidth / reduction, h = screenHeight / reduction;
  // Even the largest block, 160 x 160 pixels of 255, sums to 6,528,000, well within an unsigned.
  const unsigned area = static_cast<unsigned>(reduction * reduction);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned r = 0, g = 0, b = 0;
      for (int dy = 0; dy < reduction; ++dy) {
        const std::uint8_t* src = surface + static_cast<std::size_t>(y * reduction + dy) * screenWidth +
                                  static_cast<std::size_t>(x * reduction);
        for (int dx = 0; dx < reduction; ++dx) {
          const std::uint32_t c = palette[src[dx] & 15];
          r += c >> 16 & 0xFF;
          g += c >> 8 & 0xFF;
          b += c & 0xFF;
        }
      }
      // Rounded means.
      r = (r + area / 2) / area;
      // Adding half the area first rounds to nearest: a sum of 510 over 4 pixels gives 512 / 4 =
      // 128, not 127.
      g = (g + area / 2) / area;
      b = (b + area / 2) / area;
      out[static_cast<std::size_t>(y) * pitch + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
}

Region changedRegion(const std::uint8_t* before, const std::uint8_t* after) {
  // Starts inside out, so the first differing row sets every edge and untouched surfaces leave it
  // empty.
  Region r{screenWidth, screenHeight, 0, 0};
  for (int y = 0; y < screenHeight; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * screenWidth;
    if (std::memcmp(before + row, after + row, screenWidth) == 0) continue;
    // The scans need no bounds check, since memcmp has shown that the row holds a difference to
    // stop at.
    int first = 0, last = screenWidth - 1;
    while (before[row + first] == after[row + first]) ++first;
    while (before[row + last] == after[row + last]) --last;
    r.x0 = std::min(r.x0, first);
    r.x1 = std::max(r.x1, last + 1);
    r.y0 = std::min(r.y0, y);
    r.y1 = y + 1;
  }
  // The inside-out start is swapped for the default Region, so "no change" compares equal to
  // Region{}.
  return r.empty() ? Region{} : r;
}

namespace {
template <int bytes>
void storePixel(std::uint8_t* p, std::uint32_t v) {
  if constexpr (bytes == 4) {
    // memcpy because a pixel's address need not be aligned for a wider store.
    std::memcpy(p, &v, 4);
  } else if constexpr (bytes == 2) {
    const auto v16 = static_cast<std::uint16_t>(v);
    std::memcpy(p, &v16, 2);
  } else {
    // Packed 24-bit pixels keep the value's low three bytes in memory order.
    const std::uint32_t le = v;
    p[0] = static_cast<std::uint8_t>(le);
    p[1] = static_cast<std::uint8_t>(le >> 8);
    p[2] = static_cast<std::uint8_t>(le >> 16);
  }
}

template <int bytes>
void drawRows(const std::uint8_t* surface, const std::array<std::uint32_t, 16>& values, const Layout& l, Region r,
              std::uint8_t* window, int pitch) {
  const int s = l.scale;
  // Bytes in one enlarged row: 3 pixels at scale 2 and 4 bytes each make 24.
  const std::size_t span = static_cast<std::size_t>(r.x1 - r.x0) * s * bytes;
  for (int y = r.y0; y < r.y1; ++y) {
    const std::uint8_t* src = surface + static_cast<std::size_t>(y) * screenWidth;
    std::uint8_t* first = window + static_cast<std::ptrdiff_t>(l.y + y * s) * pitch +
                          static_cast<std::ptrdiff_t>(l.x + r.x0 * s) * bytes;
    std::uint8_t* p = first;
    for (int x = r.x0; x < r.x1; ++x) {
      const std::uint32_t v = values[src[x] & 15];
      for (int k = 0; k < s; ++k, p += bytes) storePixel<bytes>(p, v);
    }
    // The other rows of the squares are copies of the first.
    for (int k = 1; k < s; ++k) std::memcpy(first + static_cast<std::ptrdiff_t>(k) * pitch, first, span);
  }
}
}  // namespace

void drawRegion(const std::uint8_t* surface, const std::array<std::uint32_t, 16>& values, const Layout& layout,
                Region region, std::uint8_t* window, int pitch, int bytesPerPixel) {
  // The region is not clipped: it must lie within the surface, and its enlarged squares within the
  // window's memory.
  if (region.empty() || layout.reduction != 1) return;
  switch (bytesPerPixel) {
    case 4: drawRows<4>(surface, values, layout, region, window, pitch); break;
    case 3: drawRows<3>(surface, values, layout, region, window, pitch); break;
    case 2: drawRows<2>(surface, values, layout, region, window, pitch); break;
    default: break;
  }
}

}  // namespace vw::window
