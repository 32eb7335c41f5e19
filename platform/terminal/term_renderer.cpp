#include "platform/terminal/term_renderer.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vw::terminal {

namespace {

constexpr int pixelCount = screenWidth * screenHeight;
constexpr std::uint32_t black = 0x000000;

// The shapes the half and full blocks have: a lone quadrant takes its upper
// or lower half, a diagonal pair the half of its lower or upper quadrant,
// three quadrants the full block.
constexpr int halfBlockShape[16] = {0, 3, 3, 3, 12, 5, 12, 15, 12, 3, 10, 15, 12, 15, 15, 15};
// Plain ASCII by mask, the nearest look.
constexpr char asciiShape[16] = {' ', '\'', '\'', '"', '.', '[', '/', 'P', '.', '\\', ']', '7', 'o', 'L', 'J', '#'};

// The glyphs of the characters 33-126, by their 16 row bytes.
struct GlyphKey {
  std::uint64_t high = 0, low = 0;
  bool operator==(const GlyphKey&) const = default;
};
struct GlyphHash {
  std::size_t operator()(const GlyphKey& k) const {
    return static_cast<std::size_t>(k.high * 0x9E3779B97F4A7C15ull ^ (k.low + 0x632BE59BD9B4E019ull));
  }
};

GlyphKey keyOf(const std::uint8_t rows[cellHeight]) {
  GlyphKey k;
  std::memcpy(&k.high, rows, 8);
  std::memcpy(&k.low, rows + 8, 8);
  return k;
}

const std::unordered_map<GlyphKey, char, GlyphHash>& glyphTable() {
  static const auto table = [] {
    std::unordered_map<GlyphKey, char, GlyphHash> t;
    for (int c = 33; c <= 126; ++c) {
      const std::uint8_t* g = glyphOf(static_cast<unsigned char>(c));
      if (std::all_of(g, g + cellHeight, [](std::uint8_t b) { return b == 0; })) continue;
      t.emplace(keyOf(g), static_cast<char>(c));  // a look-alike keeps the first
    }
    return t;
  }();
  return table;
}

}  // namespace

TermRenderer::TermRenderer() { layout(); }

void TermRenderer::setSize(int columns, int rows) {
  columns_ = std::clamp(columns, 0, maxColumns);
  rows_ = std::clamp(rows, 0, maxRows);
  valid_ = false;
  layout();
}

void TermRenderer::setColourDepth(ColourDepth depth) {
  if (depth != depth_) valid_ = false;
  depth_ = depth;
}

void TermRenderer::setGlyphs(GlyphSet glyphs) {
  if (glyphs != glyphs_) valid_ = false;
  glyphs_ = glyphs;
}

std::string_view TermRenderer::enterSequence() { return "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J"; }

std::string_view TermRenderer::leaveSequence() { return "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l"; }

void TermRenderer::layout() {
  area_ = {};
  subX0_.clear();
  subX1_.clear();
  subY0_.clear();
  subY1_.clear();
  blockColumnCells_.fill({});
  blockRowCells_.fill({});
  naturalLine_.fill(-1);
  naturalColumn_.fill(-1);
  lines_.fill({});
  textBlockOfCell_.clear();
  textCellOfBlock_.clear();
  cellChanged_.clear();
  redraw_.clear();
  subInk_.clear();
  subLevel_.clear();
  const auto cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
  if (tooSmall()) {
    output_.resize(0, 0);
    return;
  }
  output_.resize(columns_, rows_);
  redraw_.assign(cells, 0);

  // Without text the last row holds the notice that text needs more room.
  const int rows = showsText() ? rows_ : rows_ - 1;
  const int height = std::min(rows, 3 * columns_ / 8);
  const int width = std::min(columns_, (8 * height + 1) / 3);
  area_ = {(columns_ - width) / 2, (rows - height) / 2, width, height};

  // Sub-pixel spans: at least one pixel each, even when a terminal has more
  // sub-pixels than the picture has pixels.
  auto spans = [](int count, int pixels, std::vector<int>& begin, std::vector<int>& end) {
    for (int i = 0; i < count; ++i) {
      const int b = i * pixels / count;
      begin.push_back(b);
      end.push_back(std::max(b + 1, (i + 1) * pixels / count));
    }
  };
  spans(2 * width, screenWidth, subX0_, subX1_);
  spans(2 * height, screenHeight, subY0_, subY1_);

  for (int cx = 0; cx < width; ++cx) {
    for (int bx = subX0_[2 * cx] / cellWidth; bx <= (subX1_[2 * cx + 1] - 1) / cellWidth; ++bx) {
      Span& s = blockColumnCells_[bx];
      if (s.last < s.first) s.first = cx;
      s.last = cx;
    }
  }
  for (int cy = 0; cy < height; ++cy) {
    for (int by = subY0_[2 * cy] / cellHeight; by <= (subY1_[2 * cy + 1] - 1) / cellHeight; ++by) {
      Span& s = blockRowCells_[by];
      if (s.last < s.first) s.first = cy;
      s.last = cy;
    }
  }

  const auto cellCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  cellChanged_.assign(cellCount, 0);
  subInk_.assign(cellCount * 4, 0);
  subLevel_.assign(cellCount * 4, 0);
  if (!showsText()) return;
  textBlockOfCell_.assign(cells, -1);
  textCellOfBlock_.assign(static_cast<std::size_t>(textColumns) * textRows, -1);
  auto cellHolding = [](const std::vector<int>& begin, const std::vector<int>& end, int pixel) {
    for (std::size_t i = 0; i + 1 < begin.size(); i += 2) {
      if (begin[i] <= pixel && pixel < end[i + 1]) return static_cast<int>(i / 2);
    }
    return 0;
  };
  for (int by = 0; by < textRows; ++by) {
    naturalLine_[by] = area_.top + cellHolding(subY0_, subY1_, by * cellHeight + cellHeight / 2);
  }
  for (int bx = 0; bx < textColumns; ++bx) {
    naturalColumn_[bx] = area_.left + cellHolding(subX0_, subX1_, bx * cellWidth + cellWidth / 2);
  }
}

// The first of the notices that fits in whole words, on as few centred rows
// as it needs; nothing when not even the shortest fits.
std::string TermRenderer::notice() const {
  const std::vector<std::string> lines = noticeLines(columns_, rows_);
  std::string out = "\x1b[0m\x1b[2J";
  const int top = (rows_ - static_cast<int>(lines.size())) / 2;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += cursorTo((columns_ - static_cast<int>(lines[i].size())) / 2, top + static_cast<int>(i));
    out += lines[i];
  }
  return out;
}

std::vector<std::string> noticeLines(int columns, int rows) {
  constexpr std::string_view notices[] = {"Voltwing needs a larger terminal", "Terminal too small", "Too small"};
  // The longest that fits on one row; else the longest that fits wrapped.
  for (const std::string_view text : notices) {
    if (static_cast<int>(text.size()) <= columns && rows >= 1) return {std::string(text)};
  }
  for (const std::string_view text : notices) {
    std::vector<std::string> lines;
    bool fits = true;
    std::size_t at = 0;
    while (fits && at < text.size()) {
      const std::size_t end = std::min(text.find(' ', at), text.size());
      const std::string_view word = text.substr(at, end - at);
      if (static_cast<int>(word.size()) > columns)
        fits = false;
      else if (!lines.empty() && static_cast<int>(lines.back().size() + 1 + word.size()) <= columns)
        (lines.back() += ' ') += word;
      else
        lines.emplace_back(word);
      at = end + 1;
    }
    if (fits && static_cast<int>(lines.size()) <= rows) return lines;
  }
  return {};
}

// On the last row, under a picture too small for text.
std::string TermRenderer::textNotice() const {
  std::string_view text = "Text needs 80x24";
  text = text.substr(0, static_cast<std::size_t>(columns_));
  std::string out = "\x1b[0m";
  out += cursorTo((columns_ - static_cast<int>(text.size())) / 2, rows_ - 1);
  out += text;
  return out;
}

// Marks the 8x16 blocks that the changed parts touch; false when none does.
bool TermRenderer::markChangedBlocks(const std::vector<picture::Region>& regions) {
  blockChanged_.fill(false);
  bool any = false;
  for (const picture::Region& r : regions) {
    const int x0 = std::max(r.x0, 0), y0 = std::max(r.y0, 0);
    const int x1 = std::min(r.x1, screenWidth), y1 = std::min(r.y1, screenHeight);
    if (x0 >= x1 || y0 >= y1) continue;
    for (int by = y0 / cellHeight; by <= (y1 - 1) / cellHeight; ++by) {
      for (int bx = x0 / cellWidth; bx <= (x1 - 1) / cellWidth; ++bx)
        blockChanged_[static_cast<std::size_t>(by * textColumns + bx)] = true;
    }
    any = true;
  }
  return any;
}

// Marks the 8x16 blocks that differ from the picture last seen and takes the
// new picture; false when none does.
bool TermRenderer::findChangedBlocks(const std::uint8_t* now, bool all) {
  if (seen_.empty()) seen_.assign(pixelCount, 0);
  if (all) {
    blockChanged_.fill(true);
    std::memcpy(seen_.data(), now, pixelCount);
    return true;
  }
  blockChanged_.fill(false);
  bool any = false;
  for (int y = 0; y < screenHeight; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * screenWidth;
    std::uint8_t* before = seen_.data() + row;
    if (std::memcmp(now + row, before, screenWidth) == 0) continue;
    bool* changed = &blockChanged_[static_cast<std::size_t>(y / cellHeight * textColumns)];
    for (int bx = 0; bx < textColumns; ++bx) {
      std::uint64_t a, b;  // one block's width of a row
      std::memcpy(&a, now + row + static_cast<std::size_t>(bx * cellWidth), sizeof a);
      std::memcpy(&b, before + static_cast<std::size_t>(bx * cellWidth), sizeof b);
      changed[bx] = changed[bx] || a != b;
    }
    std::memcpy(before, now + row, screenWidth);
    any = true;
  }
  return any;
}

// A block's character, if it shows one, and its pixels for the block drawing.
void TermRenderer::updateBlock(const std::uint8_t* surface, int bx, int by) {
  const auto block = static_cast<std::size_t>(by * textColumns + bx);
  const std::size_t first =
      static_cast<std::size_t>(by * cellHeight) * screenWidth + static_cast<std::size_t>(bx * cellWidth);
  char shown = 0;
  std::uint8_t ink = 0;
  if (showsText()) {
    std::uint8_t rows[cellHeight] = {};
    bool oneInk = true;
    for (int y = 0; y < cellHeight && oneInk; ++y) {
      const std::uint8_t* p = surface + first + static_cast<std::size_t>(y) * screenWidth;
      for (int x = 0; x < cellWidth; ++x) {
        if (p[x] == 0) continue;
        if (ink == 0) ink = p[x];
        if (p[x] != ink) {
          oneInk = false;
          break;
        }
        rows[y] = static_cast<std::uint8_t>(rows[y] | (0x80 >> x));
      }
    }
    if (oneInk && ink != 0) {
      const auto& table = glyphTable();
      if (const auto it = table.find(keyOf(rows)); it != table.end()) shown = it->second;
    }
  }
  charsChanged_ = charsChanged_ || blockChar_[block] != shown;
  blockChar_[block] = shown;
  blockInk_[block] = shown ? ink : 0;
}

bool TermRenderer::placeLines() {
  std::array<LinePlace, textRows> places{};
  for (int by = 0; by < textRows; ++by) {
    const char* row = &blockChar_[static_cast<std::size_t>(by * textColumns)];
    for (int bx = 0; bx < textColumns; ++bx) {
      if (!row[bx]) continue;
      if (places[by].first < 0) places[by].first = bx;
      places[by].last = bx;
    }
  }
  // Rows: each group of adjacent lines from the row of its first line on,
  // a blank row after the group before; then, from the bottom up, no lower
  // than the picture's last row; where even that cannot be, the groups
  // close up.
  struct Group {
    int first, count, line;
  };
  std::array<Group, textRows> groups{};
  int groupCount = 0;
  for (int by = 0; by < textRows; ++by) {
    if (places[by].first < 0) continue;
    if (groupCount > 0 && groups[groupCount - 1].first + groups[groupCount - 1].count == by) {
      ++groups[groupCount - 1].count;
    } else {
      groups[groupCount++] = {by, 1, naturalLine_[by]};
    }
  }
  const int top = area_.top, bottom = area_.top + area_.height - 1;
  for (const int gap : {2, 1}) {
    for (int g = 0; g < groupCount; ++g) {
      groups[g].line = naturalLine_[groups[g].first];
      if (g > 0) groups[g].line = std::max(groups[g].line, groups[g - 1].line + groups[g - 1].count - 1 + gap);
    }
    for (int g = groupCount - 1; g >= 0; --g) {
      const int limit = g == groupCount - 1 ? bottom : groups[g + 1].line - gap;
      groups[g].line = std::min(groups[g].line, limit - groups[g].count + 1);
    }
    if (groupCount == 0 || groups[0].line >= top) break;
  }
  for (int g = 0; g < groupCount; ++g) {
    for (int i = 0; i < groups[g].count; ++i) {
      places[groups[g].first + i].line = std::clamp(groups[g].line + i, 0, rows_ - 1);
    }
  }
  // Columns: from the cell of the first character, or centred; within the
  // terminal.
  for (int by = 0; by < textRows; ++by) {
    LinePlace& p = places[by];
    if (p.first < 0) continue;
    const int length = p.last - p.first + 1;
    const int roomLeft = p.first, roomRight = textColumns - 1 - p.last;
    const bool alone = (by == 0 || places[by - 1].first < 0) && (by == textRows - 1 || places[by + 1].first < 0);
    if (alone && std::abs(roomLeft - roomRight) <= 3) {
      const int middle = (naturalColumn_[p.first] + naturalColumn_[p.last] + 1) / 2;
      p.column = middle - length / 2;
    } else {
      p.column = naturalColumn_[p.first];
    }
    p.column = std::max(0, std::min(p.column, columns_ - length));
  }
  if (places == lines_) return false;
  // The cells of the lines where they were and where they are now.
  movedCells_.clear();
  for (const int cell : textCellOfBlock_) {
    if (cell >= 0) movedCells_.push_back(cell);
  }
  lines_ = places;
  std::fill(textBlockOfCell_.begin(), textBlockOfCell_.end(), -1);
  std::fill(textCellOfBlock_.begin(), textCellOfBlock_.end(), -1);
  for (int by = 0; by < textRows; ++by) {
    const LinePlace& p = lines_[by];
    if (p.first < 0) continue;
    for (int bx = p.first; bx <= p.last; ++bx) {
      const int x = p.column + bx - p.first;
      if (x >= columns_) break;
      const int cell = p.line * columns_ + x;
      const int block = by * textColumns + bx;
      textBlockOfCell_[static_cast<std::size_t>(cell)] = block;
      textCellOfBlock_[static_cast<std::size_t>(block)] = cell;
      movedCells_.push_back(cell);
    }
  }
  return true;
}

namespace {
// How much of a sub-pixel its most frequent ink fills.
enum Level : std::uint8_t { none = 0, trace = 1, half = 2, solid = 3 };
}  // namespace

void TermRenderer::measureSubPixel(const std::uint8_t* surface, int sx, int sy) {
  const int x0 = subX0_[sx], x1 = subX1_[sx], y0 = subY0_[sy], y1 = subY1_[sy];
  int counts[16] = {};
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* row = surface + static_cast<std::size_t>(y) * screenWidth;
    // A block shown as a character counts as background: its glyph is text.
    const char* chars = &blockChar_[static_cast<std::size_t>(y / cellHeight * textColumns)];
    for (int x = x0; x < x1; ++x) ++counts[chars[x / cellWidth] ? 0 : row[x] & 15];
  }
  int ink = 1;
  for (int c = 2; c < 16; ++c) {
    if (counts[c] > counts[ink]) ink = c;
  }
  const int n = counts[ink], area = (x1 - x0) * (y1 - y0);
  // Half the shorter side: about what a one-pixel line leaves in it.
  const int threshold = std::max(1, std::min(x1 - x0, y1 - y0) / 2);
  const Level level = 4 * n >= 3 * area ? solid : 2 * n >= area ? half : n >= threshold ? trace : none;
  const auto at = static_cast<std::size_t>(sy * 2 * area_.width + sx);
  subInk_[at] = static_cast<std::uint8_t>(ink);
  subLevel_[at] = level;
}

// Ink that fills half a sub-pixel shows; a trace of ink shows too, unless it
// is only the edge of a shape that a solid neighbour already shows: so thin
// lines stay and filled figures keep their outline, notches included.
int TermRenderer::subPixelColour(int sx, int sy) const {
  const int stride = 2 * area_.width;
  const auto at = static_cast<std::size_t>(sy * stride + sx);
  const std::uint8_t ink = subInk_[at];
  switch (subLevel_[at]) {
    case none: return 0;
    case trace: break;
    default: return ink;
  }
  auto solidInk = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= stride || y >= 2 * area_.height) return false;
    const auto i = static_cast<std::size_t>(y * stride + x);
    return subLevel_[i] == solid && subInk_[i] == ink;
  };
  const bool edge = solidInk(sx - 1, sy) || solidInk(sx + 1, sy) || solidInk(sx, sy - 1) || solidInk(sx, sy + 1);
  return edge ? 0 : ink;
}

// A cell of quadrants `mask` in fg on bg, in the terminal's glyphs.
TermRenderer::Cell TermRenderer::styled(int mask, std::uint32_t fg, std::uint32_t bg) const {
  if (glyphs_ == GlyphSet::halfBlocks) mask = halfBlockShape[mask];
  if (mask == 0 || mask == 15) {
    const std::uint32_t colour = mask == 0 ? bg : fg;
    // Without bright backgrounds a coloured cell is a full glyph.
    if (depth_ == ColourDepth::basic16 && colour != black) {
      return {glyphs_ == GlyphSet::ascii ? U'#' : fullBlock, colour, black};
    }
    return {U' ', 0, colour};
  }
  if (depth_ == ColourDepth::basic16 && fg != black) {
    auto bright = [](std::uint32_t rgb) {
      return nearestBasicColour(static_cast<std::uint8_t>(channel(rgb, 16)), static_cast<std::uint8_t>(channel(rgb, 8)),
                                static_cast<std::uint8_t>(channel(rgb, 0))) >= 8;
    };
    if (bright(bg) && !bright(fg)) {
      std::swap(fg, bg);
      mask = 15 ^ mask;
    }
  }
  const char32_t ch = glyphs_ == GlyphSet::ascii ? static_cast<char32_t>(asciiShape[mask]) : quadrantGlyphs[mask];
  return {ch, fg, bg};
}

TermRenderer::Cell TermRenderer::pictureCell(int cx, int cy) const {
  std::uint32_t colours[4];
  for (int q = 0; q < 4; ++q) colours[q] = rgb_[subPixelColour(2 * cx + (q & 1), 2 * cy + (q >> 1))];

  // The two most frequent colours, first seen first on a tie.
  int counts[4] = {};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) counts[i] += colours[i] == colours[j];
  }
  int a = 0;
  for (int i = 1; i < 4; ++i) {
    if (counts[i] > counts[a]) a = i;
  }
  int b = -1;
  for (int i = 0; i < 4; ++i) {
    if (colours[i] != colours[a] && (b < 0 || counts[i] > counts[b])) b = i;
  }
  if (b < 0) return styled(0, 0, colours[a]);
  std::uint32_t bg = colours[a], fg = colours[b];
  if (fg == black) std::swap(fg, bg);
  int mask = 0;
  for (int q = 0; q < 4; ++q) {
    const std::uint32_t c = colours[q];
    const bool isFg = c == fg || (c != bg && colourDistance(c, fg) < colourDistance(c, bg));
    if (isFg) mask |= 1 << q;
  }
  return styled(mask, fg, bg);
}

// What terminal cell x, y shows: a character of a line, the picture, or the
// black around it.
TermRenderer::Cell TermRenderer::terminalCell(int x, int y) const {
  const auto at = static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(x);
  if (!textBlockOfCell_.empty()) {
    const int block = textBlockOfCell_[at];
    if (block >= 0 && blockChar_[static_cast<std::size_t>(block)] != 0) {
      const auto b = static_cast<std::size_t>(block);
      return {static_cast<char32_t>(blockChar_[b]), rgb_[blockInk_[b]], black};
    }
  }
  const int cx = x - area_.left, cy = y - area_.top;
  if (cx >= 0 && cy >= 0 && cx < area_.width && cy < area_.height) return pictureCell(cx, cy);
  return {U' ', 0, black};
}

std::string TermRenderer::frame(const DisplayState& display) {
  const bool changed = display.generation != generation_;
  generation_ = display.generation;
  return frame(display.surface.data(), display.palette, changed);
}

std::string TermRenderer::frame(const std::uint8_t* surface, const std::array<Rgb6, 16>& palette, bool changed) {
  return render(surface, palette, changed, nullptr);
}

std::string TermRenderer::frame(const std::uint8_t* surface, const std::array<Rgb6, 16>& palette,
                                const std::vector<picture::Region>& changed) {
  return render(surface, palette, !changed.empty(), &changed);
}

std::string TermRenderer::render(const std::uint8_t* surface, const std::array<Rgb6, 16>& palette, bool changed,
                                 const std::vector<picture::Region>* regions) {
  std::string out;
  if (columns_ == 0 || rows_ == 0) return out;
  if (tooSmall()) {
    if (!valid_) out = notice();
    valid_ = true;
    return out;
  }
  const bool full = !valid_;
  if (!takePicture(surface, palette, changed, full, regions)) return out;
  const Span rows = measureChangedCells(surface);
  // Lines of text move when characters come or go.
  const bool moved = showsText() && (full || charsChanged_) && placeLines();
  charsChanged_ = false;
  const CellRange range = markCellsToDraw(full, moved, rows);
  if (full) output_.forget();
  output_.update(out, range, full, redraw_, depth_, glyphs_ != GlyphSet::ascii && depth_ != ColourDepth::basic16,
                 [this](int x, int y) { return terminalCell(x, y); });
  if (full && !showsText()) out += textNotice();
  valid_ = true;
  return out;
}

// Takes the palette and the picture; false when nothing changed.
bool TermRenderer::takePicture(const std::uint8_t* surface, const std::array<Rgb6, 16>& palette, bool changed,
                               bool full, const std::vector<picture::Region>* regions) {
  const bool paletteChanged = std::memcmp(&palette_, &palette, sizeof palette_) != 0;
  if (!full && !paletteChanged && !changed) return false;
  if (paletteChanged) {
    palette_ = palette;
    for (int i = 0; i < 16; ++i) rgb_[i] = rgb8(palette_[i]);
  }
  if (regions && !full && !paletteChanged) return markChangedBlocks(*regions);
  if (regions) {
    blockChanged_.fill(true);
    return true;
  }
  return findChangedBlocks(surface, full || paletteChanged);
}

// Cells that touch a changed block measure their sub-pixels again; the
// picture rows that hold them.
TermRenderer::Span TermRenderer::measureChangedCells(const std::uint8_t* surface) {
  std::fill(cellChanged_.begin(), cellChanged_.end(), 0);
  Span rows{area_.height, -1};
  for (int by = 0; by < textRows; ++by) {
    for (int bx = 0; bx < textColumns; ++bx) {
      if (!blockChanged_[static_cast<std::size_t>(by * textColumns + bx)]) continue;
      updateBlock(surface, bx, by);
      const Span xs = blockColumnCells_[bx], ys = blockRowCells_[by];
      for (int cy = ys.first; cy <= ys.last; ++cy) {
        std::fill_n(cellChanged_.begin() + cy * area_.width + xs.first, xs.last - xs.first + 1, 1);
      }
      rows.first = std::min(rows.first, ys.first);
      rows.last = std::max(rows.last, ys.last);
    }
  }
  const int width = area_.width;
  for (int cy = rows.first; cy <= rows.last; ++cy) {
    for (int cx = 0; cx < width; ++cx) {
      if (!cellChanged_[static_cast<std::size_t>(cy * width + cx)]) continue;
      for (int q = 0; q < 4; ++q) measureSubPixel(surface, 2 * cx + (q & 1), 2 * cy + (q >> 1));
    }
  }
  return rows;
}

// The terminal cells to draw again: everything when `full`; else the changed
// cells of the picture rows `rows` and their neighbours, whose edges the
// measures decide, the cells of changed characters, and those of lines that
// moved, where they were and where they are.
CellRange TermRenderer::markCellsToDraw(bool full, bool moved, Span rows) {
  if (full) return {0, rows_ - 1, 0, columns_ - 1};
  CellRange r{rows_, -1, columns_, -1};
  auto mark = [&](int x, int y) {
    redraw_[static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(x)] = 1;
    r.firstLine = std::min(r.firstLine, y);
    r.lastLine = std::max(r.lastLine, y);
    r.firstColumn = std::min(r.firstColumn, x);
    r.lastColumn = std::max(r.lastColumn, x);
  };
  const int width = area_.width;
  if (rows.last >= rows.first) {
    r.firstLine = area_.top + std::max(0, rows.first - 1);
    r.lastLine = area_.top + std::min(area_.height - 1, rows.last + 1);
    for (int cy = rows.first; cy <= rows.last; ++cy) {
      for (int cx = 0; cx < width; ++cx) {
        if (!cellChanged_[static_cast<std::size_t>(cy * width + cx)]) continue;
        const int x0 = std::max(0, cx - 1), x1 = std::min(width - 1, cx + 1);
        for (int y = std::max(0, cy - 1); y <= std::min(area_.height - 1, cy + 1); ++y) {
          auto* row = &redraw_[static_cast<std::size_t>(area_.top + y) * static_cast<std::size_t>(columns_) +
                               static_cast<std::size_t>(area_.left)];
          std::fill(row + x0, row + x1 + 1, 1);
        }
        r.firstColumn = std::min(r.firstColumn, area_.left + x0);
        r.lastColumn = std::max(r.lastColumn, area_.left + x1);
      }
    }
  }
  for (std::size_t block = 0; block < textCellOfBlock_.size(); ++block) {
    const int cell = textCellOfBlock_[block];
    if (blockChanged_[block] && cell >= 0) mark(cell % columns_, cell / columns_);
  }
  if (moved) {
    for (const int cell : movedCells_) mark(cell % columns_, cell / columns_);
  }
  return r;
}

}  // namespace vw::terminal
