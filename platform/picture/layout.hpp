#pragma once
// Where the 640x480 picture goes in a window of any size, and how it gets
// there sharp: it fills the largest 4:3 area that fits, centred, black around.
// When that area is a whole-number enlargement, every picture pixel is a
// uniform square. Otherwise the picture is enlarged by the next whole number
// and reduced to the area's size by area averaging; that is the same as
// averaging the picture over each window pixel's footprint, so a window pixel
// blends two picture pixels only where an edge between them crosses it. A
// window smaller than the picture (a daemon's preview) is the same averaging.
//
// With whole numbers only (VOLTWING_WHOLE_SCALE=1), the picture keeps the
// largest whole-number enlargement that fits, and a window smaller than the
// picture gets it reduced by a whole factor that divides both sides.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/platform.hpp"

namespace vw::picture {

struct Layout {
  int x = 0, y = 0;                                // top-left corner of the picture in the window
  int width = screenWidth, height = screenHeight;  // its size in the window
  int scale = 1;                                   // the whole-number enlargement when it is one, else 0
};

Layout layoutFor(int windowWidth, int windowHeight, bool wholeNumbersOnly = false);

// Whether the environment asks for whole-number scaling only.
bool wholeNumbersOnlyWanted();

// The 16 palette entries as 0xAARRGGBB, each 6-bit channel as value * 255 / 63.
std::array<std::uint32_t, 16> paletteArgb(const std::array<Rgb6, 16>& palette);

// A rectangle, x0 to x1 and y0 to y1 exclusive: of the surface, or of the
// picture as placed in a window.
struct Region {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  bool operator==(const Region&) const = default;
};
constexpr Region wholeSurface{0, 0, screenWidth, screenHeight};

// The smallest rectangle that holds every pixel in which two surfaces differ
// (empty when they are the same).
Region changedRegion(const std::uint8_t* before, const std::uint8_t* after);

// Where two surfaces differ, as disjoint rectangles that hold every
// difference and little else: each row's runs of changed pixels (runs closer
// than a few pixels joined), and runs of the rows below joined to them while
// the rectangle stays mostly changed. A bolt gives a chain of narrow
// rectangles along its path, not the box around it.
std::vector<Region> changedRegions(const std::uint8_t* before, const std::uint8_t* after);
// The pixels of a surface other than `value`, as rectangles in the same way.
std::vector<Region> regionsOtherThan(const std::uint8_t* surface, std::uint8_t value);
// The value most pixels of a surface hold (the lowest of equals).
std::uint8_t commonValue(const std::uint8_t* surface);
// The pixels the regions cover.
long areaOf(const std::vector<Region>& regions);

// A region of the surface drawn into a window's pixels at the layout's place,
// each surface pixel a scale x scale square in its palette entry's value.
// `values` are pixel values in the window's format; a pixel takes
// `bytesPerPixel` bytes (2, 3 or 4) in the machine's byte order. Whole-number
// layouts only (scale >= 1).
void drawRegion(const std::uint8_t* surface, const std::array<std::uint32_t, 16>& values, const Layout& layout,
                Region region, std::uint8_t* window, int pitch, int bytesPerPixel);

// The picture averaged down (or up) to width x height window pixels. Each
// window pixel is the rounded mean of the picture over its footprint: along
// each axis, picture pixel i covers [i * size, (i + 1) * size) and window
// pixel o covers [o * side, (o + 1) * side), side being 640 or 480, and each
// picture pixel weighs as much as it overlaps.
class AreaScaler {
 public:
  AreaScaler(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  // The window pixels, relative to the picture's corner, that depend on a
  // region of the surface.
  Region affected(Region surfaceRegion) const;
  // Draws those pixels as 0xAARRGGBB into `out` (the picture's top-left
  // pixel, rows of `pitch` pixels). Returns them.
  Region draw(const std::uint8_t* surface, const std::array<std::uint32_t, 16>& argb, Region surfaceRegion,
              std::uint32_t* out, int pitch) const;
  // Draws the window pixels of `pixels` (relative to the picture's corner,
  // within its size) into `out`, whose first pixel is the region's top-left.
  void drawPixels(const std::uint8_t* surface, const std::array<std::uint32_t, 16>& argb, Region pixels,
                  std::uint32_t* out, int pitch) const;

 private:
  struct Taps {
    int first = 0;         // the first picture pixel
    int count = 0;         // how many in a row
    int weights = 0;       // where their weights begin in weights_
    bool repeats = false;  // the same pixels with the same weights as the window pixel before
  };
  static void build(int side, int size, std::vector<Taps>& taps, std::vector<std::uint32_t>& weights);
  // One window row, `ty` its picture rows, columns o.x0 to o.x1.
  void drawRow(const std::uint8_t* surface, const std::array<std::uint32_t, 16>& argb, const Taps& ty, int x0, int x1,
               std::uint32_t* dst) const;

  int width_, height_;
  std::vector<Taps> columns_, rows_;
  std::vector<std::uint32_t> columnWeights_, rowWeights_;
};

// The picture in a window of one size: its layout, and any of its window
// pixels on demand, so that a window is drawn a rectangle at a time through
// a buffer no larger than the rectangle.
class Placement {
 public:
  Placement(int width, int height, bool wholeNumbersOnly);
  int width() const { return width_; }
  int height() const { return height_; }
  const Layout& layout() const { return layout_; }
  // The picture's own area in the window.
  Region area() const { return {layout_.x, layout_.y, layout_.x + layout_.width, layout_.y + layout_.height}; }
  // The window pixels that show a region of the surface.
  Region placed(Region surfaceRegion) const;
  // The window outside the picture (up to four bars), black.
  std::vector<Region> bars() const;
  // The window pixels of `windowRegion` (within area()) as 0xAARRGGBB into
  // `out`, its top-left pixel first, rows of `pitch` pixels.
  void render(const std::uint8_t* surface, const std::array<std::uint32_t, 16>& argb, Region windowRegion,
              std::uint32_t* out, int pitch) const;

 private:
  int width_, height_;
  Layout layout_;
  std::vector<AreaScaler> scaler_;  // one, when the layout is not a whole-number one
};

// What one window's pixels show, and bringing them up to date: only the part
// of the picture that changed since they were last drawn, or everything (the
// black around it too) when the window's size or the palette changed, or when
// asked to.
class Painter {
 public:
  Painter();
  // `pixels` in 0xAARRGGBB, rows of `pitch` pixels. Returns the window pixels
  // that were drawn (empty: the window shows the surface already).
  Region paint(const std::uint8_t* surface, const std::array<Rgb6, 16>& palette, std::uint32_t* pixels, int width,
               int height, int pitch, bool whole);
  const Layout& layout() const { return layout_; }
  // Whether the pixels show this surface at this size already.
  bool shows(const std::uint8_t* surface, const std::array<Rgb6, 16>& palette, int width, int height) const;
  // The window pixels that show a region of the surface (after a paint).
  Region placed(Region surfaceRegion) const;

 private:
  bool wholeNumbersOnly_;
  bool valid_ = false;
  int width_ = 0, height_ = 0;
  Layout layout_;
  std::vector<AreaScaler> scaler_;  // one, when the layout is not a whole-number one
  std::array<std::uint32_t, 16> argb_{};
  std::vector<std::uint8_t> drawn_ = std::vector<std::uint8_t>(screenWidth * screenHeight);
};

}  // namespace vw::picture
