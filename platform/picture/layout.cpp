/*
 * Places a 640 by 480 surface of palette indices in a window, finds which parts of it changed, and
 * draws them as 32-bit colours or packed window pixels. A layout with scale 1 or more is drawn as
 * whole squares; scale 0 sends the picture through AreaScaler, which weighs picture pixels by
 * overlap using tables built once per size. Placement holds a fixed layout and renders requested
 * window rectangles, while Painter also remembers the last surface, palette and size so that it
 * can redraw only the difference. Regions are half-open: x1 and y1 lie just past the last pixel.
 */
#include "platform/picture/layout.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace vw::picture {

namespace {
// Factors that divide both 640 and 480.
constexpr int reductions[] = {2, 4, 5, 8, 10, 16, 20, 32, 40, 80, 160};

// A window that holds the full picture gets the largest whole multiple, so 1300 by 1000 gives
// scale 2 and 1280 by 960. A smaller one gets the first reduction that fits both ways: 300 by 200
// rejects 2 (320 by 240) and takes 4 (160 by 120).
Layout wholeNumberLayout(int windowWidth, int windowHeight) {
  Layout l;
  if (windowWidth >= screenWidth && windowHeight >= screenHeight) {
    l.scale = std::min(windowWidth / screenWidth, windowHeight / screenHeight);
    l.width = screenWidth * l.scale;
    l.height = screenHeight * l.scale;
    return l;
  }
  int reduction = 1;
  // The factors must stay in ascending order, as the first fit is taken as the largest picture. If
  // none fits, the loop ends with the last factor still in `reduction`.
  for (int r : reductions) {
    reduction = r;
    if (screenWidth / r <= windowWidth && screenHeight / r <= windowHeight) break;
  }
  // Scale 0 marks a size that is no whole multiple of the surface: drawRegion draws nothing for
  // it, and Placement and Painter set up an AreaScaler instead.
  l.scale = 0;
  l.width = screenWidth / reduction;
  l.height = screenHeight / reduction;
  return l;
}
}  // namespace

Layout layoutFor(int windowWidth, int windowHeight, bool wholeNumbersOnly) {
  Layout l;
  if (wholeNumbersOnly) {
    l = wholeNumberLayout(windowWidth, windowHeight);
  } else {
    // The largest 4:3 area: the full height on a wide window, the full width
    // on a tall one.
    if (static_cast<long>(windowWidth) * 3 >= static_cast<long>(windowHeight) * 4) {
      // For 1920 by 1080 this gives 1440 by 1080, centred below at x = 240.
      l.height = windowHeight;
      l.width = windowHeight * 4 / 3;
    } else {
      l.width = windowWidth;
      l.height = windowWidth * 3 / 4;
    }
    // Even without the whole-number wish, a fit that happens to be an exact multiple takes the
    // cheaper square drawing: 1280 by 960 gets scale 2, while 1440 by 1080 leaves a remainder of
    // 160 and gets 0.
    const bool whole = l.width % screenWidth == 0 && l.width / screenWidth * screenHeight == l.height;
    l.scale = whole ? l.width / screenWidth : 0;
  }
  // The integer divisions can give 0 (a window 1 wide yields a height of 3 / 4 = 0), and a picture
  // must keep at least one pixel each way.
  l.width = std::max(l.width, 1);
  l.height = std::max(l.height, 1);
  l.x = (windowWidth - l.width) / 2;
  l.y = (windowHeight - l.height) / 2;
  return l;
}

// Unset, empty and exactly "0" mean no; other text, even "no" or "00", means yes.
bool wholeNumbersOnlyWanted() {
  const char* v = std::getenv("VOLTWING_WHOLE_SCALE");
  return v && *v && std::string_view(v) != "0";
}

// The top byte is set to full opacity. There are 16 entries, which is why the drawing code masks
// surface values with 15 before looking them up.
std::array<std::uint32_t, 16> paletteArgb(const std::array<Rgb6, 16>& palette) {
  std::array<std::uint32_t, 16> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = 0xFF000000u | rgb8(palette[i]);
  }
  return out;
}

// One bounding box around all differences, found row by row; distant changes therefore bring in
// everything between them. changedRegions splits them up instead.
Region changedRegion(const std::uint8_t* before, const std::uint8_t* after) {
  // The box starts inside out, so that the first differing row sets every edge through min and
  // max, and a box that was never touched still counts as empty.
  Region r{screenWidth, screenHeight, 0, 0};
  for (int y = 0; y < screenHeight; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * screenWidth;
    if (std::memcmp(before + row, after + row, screenWidth) == 0) continue;
    // The two scans need no bounds check: memcmp has just shown that the row holds at least one
    // difference, and both stop there at the latest.
    int first = 0, last = screenWidth - 1;
    while (before[row + first] == after[row + first]) ++first;
    while (before[row + last] == after[row + last]) --last;
    r.x0 = std::min(r.x0, first);
    r.x1 = std::max(r.x1, last + 1);
    r.y0 = std::min(r.y0, y);
    r.y1 = y + 1;
  }
  return r.empty() ? Region{} : r;
}

namespace {
// Whether `rows` rows of the surface from `src`, columns x0 to x1, hold one
// value alone.
bool oneValue(const std::uint8_t* src, int x0, int x1, int rows) {
  // Comparing the first row with itself shifted by one pixel shows that each pixel equals its
  // neighbour, hence that all are equal. Further rows then need only match the first. The span
  // must hold at least one pixel.
  const std::size_t n = static_cast<std::size_t>(x1 - x0);
  const std::uint8_t* first = src + x0;
  if (n > 1 && std::memcmp(first, first + 1, n - 1) != 0) return false;
  for (int j = 1; j < rows; ++j)
    if (std::memcmp(first + static_cast<std::size_t>(j) * screenWidth, first, n) != 0) return false;
  return true;
}

// Rectangles around the pixels where `differs(i)` holds (i the pixel's index
// in the surface), the rows where `rowAlike(y)` holds skipped whole.
template <class RowAlike, class Differs>
std::vector<Region> regionsWhere(RowAlike rowAlike, Differs differs) {
  // Pixels between two differing ones of a row that still make one run: a
  // rectangle costs a request of its own, a few pixels cost less.
  constexpr int joinGap = 8;
  // A rectangle whose last row is the one just above the current row, and which may still be
  // extended downwards.
  struct Growing {
    Region r;
    long changed = 0;  // the pixels of its runs
    // Set when a run of the current row has been taken in; it allows one run per row and tells the
    // closing loop which rectangles live on.
    bool extended = false;
  };
  std::vector<Region> done;
  std::vector<Growing> growing, next;
  std::vector<std::pair<int, int>> runs;
  // The sweep goes one step past the last row: that step has no runs, so every rectangle still
  // growing is moved to `done`.
  for (int y = 0; y <= screenHeight; ++y) {
    runs.clear();
    if (y < screenHeight && !rowAlike(y)) {
      const std::size_t row = static_cast<std::size_t>(y) * screenWidth;
      for (int x = 0; x < screenWidth; ++x) {
        if (!differs(row + static_cast<std::size_t>(x))) continue;
        // With pixels 10 and 18 differing, the run ends at 11 and 18 - 11 = 7 joins them; pixel 19
        // would start a new run. Joined gap pixels count towards the run's width.
        if (!runs.empty() && x - runs.back().second < joinGap) {
          runs.back().second = x + 1;
        } else {
          runs.emplace_back(x, x + 1);
        }
      }
    }
    next.clear();
    for (auto [x0, x1] : runs) {
      // The one rectangle above this run, if it stays mostly differing with it.
      Growing* above = nullptr;
      int touching = 0;
      // New rectangles go to `next`, never to `growing`, during this loop, so `above` stays valid.
      // A run near two or more rectangles extends none of them and starts its own.
      for (Growing& g : growing) {
        if (g.r.x0 < x1 + joinGap && x0 < g.r.x1 + joinGap) {
          ++touching;
          above = &g;
        }
      }
      const long width = x1 - x0;
      if (touching == 1 && !above->extended) {
        const Region u{std::min(above->r.x0, x0), above->r.y0, std::max(above->r.x1, x1), y + 1};
        const long area = static_cast<long>(u.x1 - u.x0) * (u.y1 - u.y0);
        // The union is accepted only if its runs fill at least four fifths of it. Take a rectangle
        // 10 wide and 4 high, all changed: a run from 0 to 12 gives area 60 against 52 changed,
        // 240 <= 260, and is joined; a run from 0 to 20 gives 100 against 60, 400 > 300, and is
        // not.
        if (area * 4 <= (above->changed + width) * 5) {
          above->r = u;
          above->changed += width;
          above->extended = true;
          continue;
        }
      }
      // This run may lie under a rectangle that another run of the row has already extended, so
      // returned rectangles can overlap.
      next.push_back({{x0, y, x1, y + 1}, width, false});
    }
    // A rectangle that took in no run of this row can't grow any more, since a later row would not
    // adjoin it.
    for (Growing& g : growing) {
      if (g.extended) {
        g.extended = false;
        next.push_back(g);
      } else {
        done.push_back(g.r);
      }
    }
    growing.swap(next);
  }
  return done;
}

}  // namespace

// The rectangles cover every differing pixel but may hold some equal ones too. The row test must
// be true only for rows without differences, as those are never looked at pixel by pixel.
std::vector<Region> changedRegions(const std::uint8_t* before, const std::uint8_t* after) {
  return regionsWhere(
      [=](int y) {
        const std::size_t row = static_cast<std::size_t>(y) * screenWidth;
        return std::memcmp(before + row, after + row, screenWidth) == 0;
      },
      [=](std::size_t i) { return before[i] != after[i]; });
}

// Together with commonValue this lets a caller fill the surface's area with one value and then
// draw just these rectangles.
std::vector<Region> regionsOtherThan(const std::uint8_t* surface, std::uint8_t value) {
  return regionsWhere(
      [=](int y) {
        const std::uint8_t* row = surface + static_cast<std::size_t>(y) * screenWidth;
        return row[0] == value && oneValue(row, 0, screenWidth, 1);
      },
      [=](std::size_t i) { return surface[i] != value; });
}

// On a tie the lowest value wins, because max_element returns the first maximum.
std::uint8_t commonValue(const std::uint8_t* surface) {
  std::array<int, 256> count{};
  for (std::size_t i = 0; i < static_cast<std::size_t>(screenWidth) * screenHeight; ++i) ++count[surface[i]];
  return static_cast<std::uint8_t>(std::max_element(count.begin(), count.end()) - count.begin());
}

// Pixels shared by overlapping rectangles are counted once for each of them.
long areaOf(const std::vector<Region>& regions) {
  long area = 0;
  for (const Region& r : regions) area += static_cast<long>(r.x1 - r.x0) * (r.y1 - r.y0);
  return area;
}

namespace {
// The pixel size is a template argument, so the choice is made at compile time and not per pixel.
// Copying with memcpy lets `p` be unaligned.
template <int bytes>
void storePixel(std::uint8_t* p, std::uint32_t v) {
  if constexpr (bytes == 4) {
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

// Expects a scale of at least 1 and a region inside the surface; nothing is clipped to the window
// here. Each picture row is written once as a row of squares, then copied down scale - 1 times.
template <int bytes>
void drawRows(const std::uint8_t* surface, const std::array<std::uint32_t, 16>& values, const Layout& l, Region r,
              std::uint8_t* window, int pitch) {
  const int s = l.scale;
  const std::size_t span = static_cast<std::size_t>(r.x1 - r.x0) * s * bytes;
  for (int y = r.y0; y < r.y1; ++y) {
    const std::uint8_t* src = surface + static_cast<std::size_t>(y) * screenWidth;
    std::uint8_t* first =
        window + static_cast<std::ptrdiff_t>(l.y + y * s) * pitch + static_cast<std::ptrdiff_t>(l.x + r.x0 * s) * bytes;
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
  // `values` must already be in the window's own pixel format, and `pitch` is in bytes, whereas
  // AreaScaler, Placement and Painter count it in 32-bit pixels. Pixel sizes other than 2, 3 and 4
  // draw nothing.
  if (region.empty() || layout.scale < 1) return;
  switch (bytesPerPixel) {
    case 4: drawRows<4>(surface, values, layout, region, window, pitch); break;
    case 3: drawRows<3>(surface, values, layout, region, window, pitch); break;
    case 2: drawRows<2>(surface, values, layout, region, window, pitch); break;
    default: break;
  }
}

// Along one axis: `side` picture pixels onto `size` window pixels. In units
// of 1/(side * size) of the axis, picture pixel i spans [i * size, (i + 1) *
// size) and window pixel o spans [o * side, (o + 1) * side); a tap's weight is
// the length of their overlap, so each window pixel's weights add up to side.
void AreaScaler::build(int side, int size, std::vector<Taps>& taps, std::vector<std::uint32_t>& weights) {
  taps.resize(static_cast<std::size_t>(size));
  weights.clear();
  for (int o = 0; o < size; ++o) {
    // With side 640 and size 480, window pixel 1 spans 640 to 1280. It overlaps picture pixel 1
    // (480 to 960) by 320 and pixel 2 (960 to 1440) by 320, together 640.
    const long begin = static_cast<long>(o) * side, end = begin + side;
    Taps& t = taps[static_cast<std::size_t>(o)];
    t.first = static_cast<int>(begin / size);
    // `end` is exclusive; without the - 1, a window pixel ending exactly on a boundary would get
    // an extra tap of weight 0, which could lie past the surface.
    const int last = static_cast<int>((end - 1) / size);
    t.count = last - t.first + 1;
    // An index and not a pointer, because `weights` may still move as it grows.
    t.weights = static_cast<int>(weights.size());
    for (int i = t.first; i <= last; ++i) {
      const long lo = std::max(begin, static_cast<long>(i) * size);
      const long hi = std::min(end, static_cast<long>(i + 1) * size);
      weights.push_back(static_cast<std::uint32_t>(hi - lo));
    }
    if (o > 0) {
      const Taps& before = taps[static_cast<std::size_t>(o - 1)];
      // True when this pixel has the same taps and weights as the one before, as happens when
      // enlarging; drawPixels then copies the row above.
      t.repeats =
          before.first == t.first && before.count == t.count &&
          std::equal(weights.begin() + before.weights, weights.begin() + t.weights, weights.begin() + t.weights);
    }
  }
}

AreaScaler::AreaScaler(int width, int height) : width_(std::max(width, 1)), height_(std::max(height, 1)) {
  build(screenWidth, width_, columns_, columnWeights_);
  build(screenHeight, height_, rows_, rowWeights_);
}

// Rounds the start down and the end up, so that every window pixel with a share in `r` is
// included. At width 480, picture column 1 alone gives 480 / 640 = 0 to (960 + 639) / 640 = 2,
// that is window columns 0 and 1.
Region AreaScaler::affected(Region r) const {
  if (r.empty()) return {};
  // Window pixel o depends on picture pixels [o * side / size, ((o + 1) *
  // side - 1) / size].
  auto firstOf = [](int from, int side, int size) { return static_cast<int>(static_cast<long>(from) * size / side); };
  auto endOf = [](int to, int side, int size) {
    return static_cast<int>((static_cast<long>(to) * size + side - 1) / side);
  };
  return {firstOf(r.x0, screenWidth, width_), firstOf(r.y0, screenHeight, height_),
          std::min(width_, endOf(r.x1, screenWidth, width_)), std::min(height_, endOf(r.y1, screenHeight, height_))};
}

// `out` is the picture's top left pixel, not the region's. The returned region is relative to the
// picture, and the caller must add the layout's offset.
Region AreaScaler::draw(const std::uint8_t* surface, const std::array<std::uint32_t, 16>& argb, Region region,
                        std::uint32_t* out, int pitch) const {
  const Region o = affected(region);
  if (!o.empty()) drawPixels(surface, argb, o, out + static_cast<std::ptrdiff_t>(o.y0) * pitch + o.x0, pitch);
  return o;
}

namespace {
// The rounded mean of the colours under a window pixel, each picture pixel
// weighing as much as it overlaps: `src` its first, `wx` and `wy` the
// weights along each axis.
inline std::uint32_t blend(const std::uint8_t* src, const std::array<std::uint32_t, 16>& argb, const std::uint32_t* wx,
                           int columns, const std::uint32_t* wy, int rows) {
  // Weights along one axis add up to that axis's side, so their products add up to 640 * 480 =
  // 307,200. A channel's sum is at most 255 * 307,200 = 78,336,000, well within 32 bits.
  constexpr std::uint32_t total = screenWidth * screenHeight;  // the weights of one window pixel
  std::uint32_t r = 0, g = 0, b = 0;
  for (int j = 0; j < rows; ++j) {
    const std::uint8_t* row = src + static_cast<std::size_t>(j) * screenWidth;
    std::uint32_t rr = 0, gg = 0, bb = 0;
    for (int i = 0; i < columns; ++i) {
      const std::uint32_t c = argb[row[i] & 15];
      rr += (c >> 16 & 0xFF) * wx[i];
      gg += (c >> 8 & 0xFF) * wx[i];
      bb += (c & 0xFF) * wx[i];
    }
    r += rr * wy[j];
    g += gg * wy[j];
    b += bb * wy[j];
  }
  // Adding half the total before dividing rounds to nearest.
  r = (r + total / 2) / total;
  g = (g + total / 2) / total;
  b = (b + total / 2) / total;
  return 0xFF000000u | r << 16 | g << 8 | b;
}
}  // namespace

void AreaScaler::drawRow(const std::uint8_t* surface, const std::array<std::uint32_t, 16>& argb, const Taps& ty, int x0,
                         int x1, std::uint32_t* dst) const {
  const std::uint8_t* src = surface + static_cast<std::size_t>(ty.first) * screenWidth;
  // Most rows of a picture lie in one colour, and most window pixels of the
  // others.
  const Taps& left = columns_[static_cast<std::size_t>(x0)];
  const Taps& right = columns_[static_cast<std::size_t>(x1 - 1)];
  // Tests all picture pixels under the whole span, from the first tap of the left column to the
  // last of the right. A weighted mean of one colour is that colour, so skipping the blend changes
  // nothing.
  if (oneValue(src, left.first, right.first + right.count, ty.count)) {
    std::fill(dst, dst + (x1 - x0), argb[src[left.first] & 15]);
    return;
  }
  const std::uint32_t* wy = rowWeights_.data() + ty.weights;
  for (int ox = x0; ox < x1; ++ox) {
    const Taps& tx = columns_[static_cast<std::size_t>(ox)];
    const std::uint8_t* p = src + tx.first;
    bool uniform = true;
    for (int j = 0; j < ty.count; ++j) {
      const std::uint8_t* row = p + static_cast<std::size_t>(j) * screenWidth;
      for (int i = 0; i < tx.count; ++i) uniform &= row[i] == p[0];
    }
    dst[ox - x0] =
        uniform ? argb[p[0] & 15] : blend(p, argb, columnWeights_.data() + tx.weights, tx.count, wy, ty.count);
  }
}

void AreaScaler::drawPixels(const std::uint8_t* surface, const std::array<std::uint32_t, 16>& argb, Region o,
                            std::uint32_t* out, int pitch) const {
  if (o.empty()) return;
  const std::size_t span = static_cast<std::size_t>(o.x1 - o.x0);
  for (int oy = o.y0; oy < o.y1; ++oy) {
    const Taps& ty = rows_[static_cast<std::size_t>(oy)];
    std::uint32_t* dst = out + static_cast<std::ptrdiff_t>(oy - o.y0) * pitch;
    // A window row within the same picture row as the one above is its copy.
    if (oy > o.y0 && ty.repeats) {
      // The first row of `o` is never copied, since the row above it has not been drawn by this
      // call.
      std::memcpy(dst, dst - pitch, span * 4);
      continue;
    }
    drawRow(surface, argb, ty, o.x0, o.x1, dst);
  }
}

Placement::Placement(int width, int height, bool wholeNumbersOnly)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), layout_(layoutFor(width_, height_, wholeNumbersOnly)) {
  // The scaler exists only for scale 0; every use of scaler_.front() must stay behind the same
  // test.
  if (layout_.scale < 1) scaler_.emplace_back(layout_.width, layout_.height);
}

Region Placement::placed(Region r) const {
  if (r.empty()) return {};
  const Layout& l = layout_;
  if (l.scale >= 1) return {l.x + r.x0 * l.scale, l.y + r.y0 * l.scale, l.x + r.x1 * l.scale, l.y + r.y1 * l.scale};
  const Region a = scaler_.front().affected(r);
  return {l.x + a.x0, l.y + a.y0, l.x + a.x1, l.y + a.y1};
}

// The top and bottom bars take the full width and the side bars only the picture's height, so they
// don't overlap. A 1440 by 1080 picture in 1920 by 1080 leaves just two, 0 to 240 and 1680 to
// 1920.
std::vector<Region> Placement::bars() const {
  const Region a = area();
  std::vector<Region> out;
  for (const Region& r : {Region{0, 0, width_, a.y0}, Region{0, a.y1, width_, height_}, Region{0, a.y0, a.x0, a.y1},
                          Region{a.x1, a.y0, width_, a.y1}})
    if (!r.empty()) out.push_back(r);
  return out;
}

void Placement::render(const std::uint8_t* surface, const std::array<std::uint32_t, 16>& argb, Region w,
                       std::uint32_t* out, int pitch) const {
  // `w` is in window coordinates and must lie within the picture, as nothing is clipped; `out`
  // receives its top left pixel.
  if (w.empty()) return;
  const Layout& l = layout_;
  const Region p{w.x0 - l.x, w.y0 - l.y, w.x1 - l.x, w.y1 - l.y};  // relative to the picture
  if (l.scale < 1) {
    scaler_.front().drawPixels(surface, argb, p, out, pitch);
    return;
  }
  const int s = l.scale;
  const std::size_t span = static_cast<std::size_t>(p.x1 - p.x0);
  for (int y = p.y0; y < p.y1; ++y) {
    std::uint32_t* dst = out + static_cast<std::ptrdiff_t>(y - p.y0) * pitch;
    // The rows of one square are copies of its first.
    if (y > p.y0 && y % s != 0) {
      // At scale 3, a region starting at row 4 draws row 4 from picture row 1, copies row 5, and
      // draws row 6 afresh from picture row 2.
      std::memcpy(dst, dst - pitch, span * 4);
      continue;
    }
    const std::uint8_t* src = surface + static_cast<std::size_t>(y / s) * screenWidth;
    if (oneValue(src, p.x0 / s, (p.x1 - 1) / s + 1, 1)) {
      std::fill(dst, dst + span, argb[src[p.x0 / s] & 15]);
      continue;
    }
    int x = p.x0;
    while (x < p.x1) {
      const std::uint32_t v = argb[src[x / s] & 15];
      // Stops at the square's right edge or the region's, so squares cut at either side come out
      // partly: at scale 3 from x = 4, the first fill ends at 6.
      const int end = std::min(p.x1, (x / s + 1) * s);
      std::fill(dst + (x - p.x0), dst + (end - p.x0), v);
      x = end;
    }
  }
}

Painter::Painter() : wholeNumbersOnly_(wholeNumbersOnlyWanted()) {}

Region Painter::paint(const std::uint8_t* surface, const std::array<Rgb6, 16>& palette, std::uint32_t* pixels,
                      int width, int height, int pitch, bool whole) {
  // `pixels` must still hold what the previous call left there, because only differences are
  // drawn; a caller with a fresh buffer has to pass `whole`.
  if (width <= 0 || height <= 0) return {};
  const auto argb = paletteArgb(palette);
  // This test must come before width_ and height_ are updated below. A palette change alters
  // pixels whose indices stay the same, so it too needs a full redraw.
  if (!valid_ || width != width_ || height != height_ || argb != argb_) whole = true;
  if (width != width_ || height != height_ || !valid_) {
    layout_ = layoutFor(width, height, wholeNumbersOnly_);
    scaler_.clear();
    if (layout_.scale < 1) scaler_.emplace_back(layout_.width, layout_.height);
    width_ = width;
    height_ = height;
  }
  const Region region = whole ? wholeSurface : changedRegion(drawn_.data(), surface);
  if (region.empty()) return {};
  if (whole) {
    // Clears the bars as well as the picture's area, which is why the whole window is reported as
    // drawn below.
    for (int y = 0; y < height; ++y) std::fill_n(pixels + static_cast<std::ptrdiff_t>(y) * pitch, width, 0xFF000000u);
  }
  Region drawn;
  const Layout& l = layout_;
  if (l.scale >= 1) {
    // drawRegion takes its pitch in bytes, hence the factor 4.
    drawRegion(surface, argb, l, region, reinterpret_cast<std::uint8_t*>(pixels), pitch * 4, 4);
    drawn = {l.x + region.x0 * l.scale, l.y + region.y0 * l.scale, l.x + region.x1 * l.scale,
             l.y + region.y1 * l.scale};
  } else {
    const Region r =
        scaler_.front().draw(surface, argb, region, pixels + static_cast<std::ptrdiff_t>(l.y) * pitch + l.x, pitch);
    drawn = {l.x + r.x0, l.y + r.y0, l.x + r.x1, l.y + r.y1};
  }
  if (whole) drawn = {0, 0, width, height};
  // Remembers what is now on show, for the comparison in the next call and in shows().
  std::memcpy(drawn_.data(), surface, drawn_.size());
  argb_ = argb;
  valid_ = true;
  return drawn;
}

bool Painter::shows(const std::uint8_t* surface, const std::array<Rgb6, 16>& palette, int width, int height) const {
  return valid_ && width == width_ && height == height_ && paletteArgb(palette) == argb_ &&
         std::memcmp(drawn_.data(), surface, drawn_.size()) == 0;
}

Region Painter::placed(Region r) const {
  // Before the first paint there is no layout to map with, so the result is empty.
  if (r.empty() || !valid_) return {};
  const Layout& l = layout_;
  if (l.scale >= 1) return {l.x + r.x0 * l.scale, l.y + r.y0 * l.scale, l.x + r.x1 * l.scale, l.y + r.y1 * l.scale};
  const Region a = scaler_.front().affected(r);
  return {l.x + a.x0, l.y + a.y0, l.x + a.x1, l.y + a.y1};
}

}  // namespace vw::picture
