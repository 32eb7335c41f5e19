#include "platform/terminal/term_renderer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unordered_map>
#include <utility>

namespace vw::terminal {

namespace {

constexpr int pixelCount = screenWidth * screenHeight;
constexpr std::uint32_t black = 0x000000;

// Quadrant blocks by mask: 1 top left, 2 top right, 4 bottom left, 8 bottom right.
constexpr char32_t quadrants[16] = {
    U' ',      U'\u2598', U'\u259D', U'\u2580', U'\u2596', U'\u258C', U'\u259E', U'\u259B',
    U'\u2597', U'\u259A', U'\u2590', U'\u259C', U'\u2584', U'\u2599', U'\u259F', U'\u2588',
};
constexpr char32_t fullBlock = quadrants[15];
// The shapes the half and full blocks have: a lone quadrant takes its upper
// or lower half, a diagonal pair the half of its lower or upper quadrant,
// three quadrants the full block.
constexpr int halfBlockShape[16] = {0, 3, 3, 3, 12, 5, 12, 15, 12, 3, 10, 15, 12, 15, 15, 15};
// Plain ASCII by mask, the nearest look.
constexpr char asciiShape[16] = {' ', '\'', '\'', '"', '.', '[', '/', 'P', '.', '\\', ']', '7', 'o', 'L', 'J', '#'};

// The quadrants a block glyph fills; -1 for any other character.
int maskOf(char32_t c) {
  if (c == U' ') return 0;
  for (int m = 1; m < 16; ++m) {
    if (quadrants[m] == c) return m;
  }
  return -1;
}

int channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

int distance(std::uint32_t a, std::uint32_t b) {
  const int dr = channel(a, 16) - channel(b, 16);
  const int dg = channel(a, 8) - channel(b, 8);
  const int db = channel(a, 0) - channel(b, 0);
  return dr * dr + dg * dg + db * db;
}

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

void appendNumber(std::string& out, int value) {
  char buffer[16];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

void appendUtf8(std::string& out, char32_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

std::string cursorTo(int x, int y) {
  std::string s = "\x1b[";
  if (x > 0 || y > 0) {
    appendNumber(s, y + 1);
    s += ';';
    appendNumber(s, x + 1);
  }
  s += 'H';
  return s;
}

// The cells of one frame, with what the terminal's cursor and pen are known
// to be between them.
class Writer {
 public:
  Writer(std::string& out, ColourDepth depth, bool penFill, int columns)
      : out_(out), depth_(depth), penFill_(penFill), columns_(columns) {}

  // Writes the cell; true when the glyph written has ink on the cell's left
  // edge.
  bool put(int x, int y, const TermRenderer::Cell& cell) {
    moveTo(x, y);
    std::uint32_t fg = cell.fg, bg = cell.bg;
    char32_t ch = cell.ch;
    bool needFg = true, needBg = true;
    if (ch == U' ') {
      // One colour: a space on it, or a full block in it when that is the
      // colour the pen already has.
      if (penFill_ && !matches(bgKnown_, bg_, bg) && matches(fgKnown_, fg_, bg)) {
        ch = fullBlock;
        fg = bg;
        needBg = false;
      } else {
        needFg = false;
      }
    }
    setColours(fg, bg, needFg, needBg);
    appendUtf8(out_, ch);
    // After the last column the next cell is on another row and is placed
    // anew, so nothing relies on line wrap.
    ++x_;
    return (std::max(maskOf(ch), 0) & 5) != 0;
  }

  void finish() {
    if (!out_.empty()) out_ += "\x1b[0m";
  }

 private:
  std::uint32_t codeOf(std::uint32_t rgb) const {
    const auto r = static_cast<std::uint8_t>(channel(rgb, 16)), g = static_cast<std::uint8_t>(channel(rgb, 8)),
               b = static_cast<std::uint8_t>(channel(rgb, 0));
    switch (depth_) {
      case ColourDepth::trueColour: return rgb;
      case ColourDepth::xterm256: return static_cast<std::uint32_t>(nearestXtermColour(r, g, b));
      case ColourDepth::basic16: return static_cast<std::uint32_t>(nearestBasicColour(r, g, b));
    }
    return rgb;
  }

  bool matches(bool known, std::uint32_t pen, std::uint32_t rgb) const { return known && pen == codeOf(rgb); }

  void colourCode(int base, std::uint32_t code) {
    switch (depth_) {
      case ColourDepth::trueColour:
        appendNumber(out_, base);
        out_ += ";2;";
        appendNumber(out_, channel(code, 16));
        out_ += ';';
        appendNumber(out_, channel(code, 8));
        out_ += ';';
        appendNumber(out_, channel(code, 0));
        break;
      case ColourDepth::xterm256:
        appendNumber(out_, base);
        out_ += ";5;";
        appendNumber(out_, static_cast<int>(code));
        break;
      case ColourDepth::basic16: {
        // 30-37 and 40-47, the bright ones 90-97 and 100-107. The Linux
        // console takes 90-97 as bold with 30-37, and bold stays until 22.
        const int index = static_cast<int>(code);
        if (base == 38 && index < 8 && !(fgKnown_ && fg_ < 8)) out_ += "22;";
        appendNumber(out_, (base == 38 ? 30 : 40) + (index < 8 ? index : 60 + index - 8));
        break;
      }
    }
  }

  void setColours(std::uint32_t fg, std::uint32_t bg, bool needFg, bool needBg) {
    const std::uint32_t fgCode = codeOf(fg), bgCode = codeOf(bg);
    const bool setFg = needFg && !(fgKnown_ && fg_ == fgCode);
    const bool setBg = needBg && !(bgKnown_ && bg_ == bgCode);
    if (!setFg && !setBg) return;
    out_ += "\x1b[";
    if (setFg) {
      colourCode(38, fgCode);
      fg_ = fgCode;
      fgKnown_ = true;
    }
    if (setBg) {
      if (setFg) out_ += ';';
      colourCode(48, bgCode);
      bg_ = bgCode;
      bgKnown_ = true;
    }
    out_ += 'm';
  }

  // The shortest way there: the absolute place, or steps up or down and
  // across from the known place. After the last column the cursor stays on
  // it (no line wrap), so the column is only known short of it.
  void moveTo(int x, int y) {
    if (placeKnown_ && y == y_ && x == x_) return;
    std::string jump = cursorTo(x, y);
    if (placeKnown_) {
      std::string step;
      if (y != y_) relative(step, y > y_ ? y - y_ : y_ - y, y > y_ ? 'B' : 'A');
      std::string across;
      if (x_ < columns_ && x != x_) relative(across, x > x_ ? x - x_ : x_ - x, x > x_ ? 'C' : 'D');
      if (x_ >= columns_ || (x != x_ && across.size() > 5)) {
        std::string column = "\x1b[";
        if (x > 0) appendNumber(column, x + 1);
        column += 'G';
        if (across.empty() || column.size() < across.size()) across = std::move(column);
      }
      step += across;
      if (step.size() < jump.size()) jump = std::move(step);
    }
    out_ += jump;
    x_ = x;
    y_ = y;
    placeKnown_ = true;
  }

  static void relative(std::string& out, int count, char direction) {
    out += "\x1b[";
    if (count > 1) appendNumber(out, count);
    out += direction;
  }

  std::string& out_;
  ColourDepth depth_;
  bool penFill_;
  int columns_;
  bool placeKnown_ = false;
  int x_ = 0, y_ = 0;
  bool fgKnown_ = false, bgKnown_ = false;
  std::uint32_t fg_ = 0, bg_ = 0;
};

}  // namespace

int nearestXtermColour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
  // The cube's nearest point is the nearest level in each channel.
  auto nearestLevel = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
      if (std::abs(levels[i] - v) < std::abs(levels[best] - v)) best = i;
    }
    return best;
  };
  const int ri = nearestLevel(r), gi = nearestLevel(g), bi = nearestLevel(b);
  const std::uint32_t target = static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | b;
  const auto cubeRgb = static_cast<std::uint32_t>(levels[ri] << 16 | levels[gi] << 8 | levels[bi]);
  int best = 16 + 36 * ri + 6 * gi + bi;
  int bestDistance = distance(target, cubeRgb);
  for (int i = 0; i < 24; ++i) {
    const auto v = static_cast<std::uint32_t>(8 + 10 * i);
    const int d = distance(target, v << 16 | v << 8 | v);
    if (d < bestDistance) {
      bestDistance = d;
      best = 232 + i;
    }
  }
  return best;
}

int nearestBasicColour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::uint32_t target = static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | b;
  int best = 0, bestDistance = 0;
  for (int i = 0; i < 16; ++i) {
    // VGA: 170 for a colour's channel, 85 more for the bright ones; dark
    // yellow is brown (green 85).
    const int on = 170, extra = i >= 8 ? 85 : 0;
    const int red = (i & 1) ? on : 0, blue = (i & 4) ? on : 0;
    const int green = (i & 2) ? ((i & 7) == 3 && i < 8 ? 85 : on) : 0;
    const auto rgb = static_cast<std::uint32_t>((red + extra) << 16 | (green + extra) << 8 | (blue + extra));
    const int d = distance(target, rgb);
    if (i == 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

TermRenderer::TermRenderer() : seen_(pixelCount, 0), work_(pixelCount, 0) { layout(); }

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
  inkOnLeft_.clear();
  subInk_.clear();
  subLevel_.clear();
  const auto cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
  shown_.assign(cells, Cell{});
  if (tooSmall()) return;
  redraw_.assign(cells, 0);
  inkOnLeft_.assign(cells, 0);
  rowCells_.assign(static_cast<std::size_t>(columns_), Cell{});
  rowWrites_.assign(static_cast<std::size_t>(columns_), 0);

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

std::string TermRenderer::notice() const {
  std::string_view text = "Voltwing needs a larger terminal";
  if (static_cast<int>(text.size()) > columns_) text = "Terminal too small";
  text = text.substr(0, static_cast<std::size_t>(columns_));
  std::string out = "\x1b[0m\x1b[2J";
  out += cursorTo((columns_ - static_cast<int>(text.size())) / 2, rows_ / 2);
  out += text;
  return out;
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

// Marks the 8x16 blocks that differ from the picture last seen and takes the
// new picture; false when none does.
bool TermRenderer::findChangedBlocks(const std::uint8_t* now, bool all) {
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
  const std::size_t first = static_cast<std::size_t>(by * cellHeight) * screenWidth +
                            static_cast<std::size_t>(bx * cellWidth);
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
  for (int y = 0; y < cellHeight; ++y) {
    const std::size_t at = first + static_cast<std::size_t>(y) * screenWidth;
    if (shown) {
      std::memset(work_.data() + at, 0, cellWidth);
    } else {
      std::memcpy(work_.data() + at, surface + at, cellWidth);
    }
  }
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

void TermRenderer::measureSubPixel(int sx, int sy) {
  const int x0 = subX0_[sx], x1 = subX1_[sx], y0 = subY0_[sy], y1 = subY1_[sy];
  int counts[16] = {};
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* row = work_.data() + static_cast<std::size_t>(y) * screenWidth;
    for (int x = x0; x < x1; ++x) ++counts[row[x] & 15];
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
    case none:
      return 0;
    case trace:
      break;
    default:
      return ink;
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
  const char32_t ch = glyphs_ == GlyphSet::ascii ? static_cast<char32_t>(asciiShape[mask]) : quadrants[mask];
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
    const bool isFg = c == fg || (c != bg && distance(c, fg) < distance(c, bg));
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
  std::string out;
  if (columns_ == 0 || rows_ == 0) return out;
  if (tooSmall()) {
    if (!valid_) out = notice();
    valid_ = true;
    return out;
  }
  const bool full = !valid_;
  const bool paletteChanged = std::memcmp(&palette_, &palette, sizeof palette_) != 0;
  if (!full && !paletteChanged && !changed) return out;
  if (paletteChanged) {
    palette_ = palette;
    for (int i = 0; i < 16; ++i) rgb_[i] = rgb8(palette_[i]);
  }
  if (!findChangedBlocks(surface, full || paletteChanged)) return out;

  // Cells that touch a changed block measure their sub-pixels again; they and
  // their neighbours, whose edges the measures decide, are drawn again.
  std::fill(cellChanged_.begin(), cellChanged_.end(), 0);
  int firstRow = area_.height, lastRow = -1;  // picture rows
  for (int by = 0; by < textRows; ++by) {
    for (int bx = 0; bx < textColumns; ++bx) {
      if (!blockChanged_[static_cast<std::size_t>(by * textColumns + bx)]) continue;
      updateBlock(surface, bx, by);
      const Span xs = blockColumnCells_[bx], ys = blockRowCells_[by];
      for (int cy = ys.first; cy <= ys.last; ++cy) {
        std::fill_n(cellChanged_.begin() + cy * area_.width + xs.first, xs.last - xs.first + 1, 1);
      }
      firstRow = std::min(firstRow, ys.first);
      lastRow = std::max(lastRow, ys.last);
    }
  }
  const int width = area_.width;
  for (int cy = firstRow; cy <= lastRow; ++cy) {
    for (int cx = 0; cx < width; ++cx) {
      if (!cellChanged_[static_cast<std::size_t>(cy * width + cx)]) continue;
      for (int q = 0; q < 4; ++q) measureSubPixel(2 * cx + (q & 1), 2 * cy + (q >> 1));
    }
  }

  // The changed cells, their neighbours, the cells of changed characters,
  // and those of lines that moved, where they were and where they are.
  const bool moved = showsText() && (full || charsChanged_) && placeLines();
  charsChanged_ = false;
  const bool all = full;
  int firstLine = rows_, lastLine = -1;  // terminal rows
  int firstColumn = columns_, lastColumn = -1;
  auto mark = [&](int x, int y) {
    redraw_[static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(x)] = 1;
    firstLine = std::min(firstLine, y);
    lastLine = std::max(lastLine, y);
    firstColumn = std::min(firstColumn, x);
    lastColumn = std::max(lastColumn, x);
  };
  if (all) {
    firstLine = 0;
    lastLine = rows_ - 1;
    firstColumn = 0;
    lastColumn = columns_ - 1;
  } else if (lastRow >= firstRow) {
    firstLine = area_.top + std::max(0, firstRow - 1);
    lastLine = area_.top + std::min(area_.height - 1, lastRow + 1);
    for (int cy = firstRow; cy <= lastRow; ++cy) {
      for (int cx = 0; cx < width; ++cx) {
        if (!cellChanged_[static_cast<std::size_t>(cy * width + cx)]) continue;
        const int x0 = std::max(0, cx - 1), x1 = std::min(width - 1, cx + 1);
        for (int y = std::max(0, cy - 1); y <= std::min(area_.height - 1, cy + 1); ++y) {
          auto* row = &redraw_[static_cast<std::size_t>(area_.top + y) * static_cast<std::size_t>(columns_) +
                               static_cast<std::size_t>(area_.left)];
          std::fill(row + x0, row + x1 + 1, 1);
        }
        firstColumn = std::min(firstColumn, area_.left + x0);
        lastColumn = std::max(lastColumn, area_.left + x1);
      }
    }
  }
  if (!all) {
    for (std::size_t block = 0; block < textCellOfBlock_.size(); ++block) {
      const int cell = textCellOfBlock_[block];
      if (blockChanged_[block] && cell >= 0) mark(cell % columns_, cell / columns_);
    }
    if (moved) {
      for (const int cell : movedCells_) mark(cell % columns_, cell / columns_);
    }
  }
  if (full) {
    std::fill(shown_.begin(), shown_.end(), Cell{});
    std::fill(inkOnLeft_.begin(), inkOnLeft_.end(), 0);
  }

  Writer writer(out, depth_, glyphs_ != GlyphSet::ascii && depth_ != ColourDepth::basic16, columns_);
  const int columns = columns_;
  for (int y = firstLine; y <= lastLine; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(columns);
    Cell* shown = &shown_[row];
    std::uint8_t* redraw = &redraw_[row];
    std::uint8_t* inkOnLeft = &inkOnLeft_[row];
    bool any = false;
    // The cells that may have changed, and the one before them, which may
    // hold a glyph's trace.
    const int from = firstColumn, to = lastColumn, before = std::max(0, firstColumn - 1);
    rowWrites_[static_cast<std::size_t>(before)] = 0;
    for (int x = from; x <= to; ++x) {
      rowWrites_[static_cast<std::size_t>(x)] = 0;
      if (!all && !redraw[x]) continue;
      redraw[x] = 0;
      const Cell cell = terminalCell(x, y);
      if (cell == shown[x]) continue;
      rowCells_[static_cast<std::size_t>(x)] = cell;
      rowWrites_[static_cast<std::size_t>(x)] = 1;
      any = true;
    }
    if (!any) continue;
    // A block glyph's trace in the cell before it goes with the glyph.
    for (int x = std::max(1, from); x <= to; ++x) {
      const auto i = static_cast<std::size_t>(x);
      if (rowWrites_[i] && !rowWrites_[i - 1] && inkOnLeft[x] && shown[x - 1].ch != 0) {
        rowWrites_[i - 1] = 2;
        rowCells_[i - 1] = shown[x - 1];
      }
    }
    for (int x = before; x <= to; ++x) {
      if (!rowWrites_[static_cast<std::size_t>(x)]) continue;
      inkOnLeft[x] = writer.put(x, y, rowCells_[static_cast<std::size_t>(x)]);
      shown[x] = rowCells_[static_cast<std::size_t>(x)];
    }
  }
  writer.finish();
  if (full && !showsText()) out += textNotice();
  valid_ = true;
  return out;
}

}  // namespace vw::terminal
