#pragma once
// Where the 640x480 picture goes in a window of any size, and how it gets
// there without blur or uneven pixels: a whole-number enlargement, centred with
// black bars, whenever the window holds the picture at least once; in a
// smaller window (a screen-saver preview) a reduction by a whole-number factor
// that divides both sides, each pixel of the reduced picture the mean of one
// square block.
#include <array>
#include <cstdint>

#include "services/display.hpp"

namespace vw::window {

struct Layout {
  int scale = 1;      // whole-number enlargement (1 when reducing)
  int reduction = 1;  // whole-number reduction (1 when enlarging)
  int x = 0, y = 0;   // top-left corner of the picture in the window
  int width = screenWidth, height = screenHeight;  // its size in the window
};

Layout layoutFor(int windowWidth, int windowHeight);

// The 16 palette entries as 0xAARRGGBB, each 6-bit channel as value * 255 / 63.
std::array<std::uint32_t, 16> paletteArgb(const std::array<Rgb6, 16>& palette);

// The surface in 0xAARRGGBB, rows of `pitch` pixels, reduced by `reduction`
// (1: full size).
void convertSurface(const std::uint8_t* surface, const std::array<std::uint32_t, 16>& palette, int reduction,
                    std::uint32_t* out, int pitch);

// A rectangle of the surface, x0 to x1 and y0 to y1 exclusive.
struct Region {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  bool operator==(const Region&) const = default;
};
constexpr Region wholeSurface{0, 0, screenWidth, screenHeight};

// The smallest rectangle that holds every pixel in which two surfaces differ
// (empty when they are the same): all that a present has to redraw.
Region changedRegion(const std::uint8_t* before, const std::uint8_t* after);

// A region of the surface drawn into a window's pixels at the layout's place,
// each surface pixel a scale x scale square in its palette entry's value.
// `values` are pixel values in the window's format; a pixel takes
// `bytesPerPixel` bytes (2, 3 or 4) in the machine's byte order. Enlarging
// layouts only (reduction 1).
void drawRegion(const std::uint8_t* surface, const std::array<std::uint32_t, 16>& values, const Layout& layout,
                Region region, std::uint8_t* window, int pitch, int bytesPerPixel);

}  // namespace vw::window
