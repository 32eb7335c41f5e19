#include "platform/terminal/term_output.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <utility>

namespace vw::terminal {

namespace {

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

}  // namespace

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

namespace {

// The quadrants a block glyph fills; -1 for any other character.
int maskOf(char32_t c) {
  if (c == U' ') return 0;
  for (int m = 1; m < 16; ++m) {
    if (quadrantGlyphs[m] == c) return m;
  }
  return -1;
}

// The cells of one frame, with what the terminal's cursor and pen are known
// to be between them.
class Writer {
 public:
  Writer(std::string& out, ColourDepth depth, bool penFill, int columns)
      : out_(out), depth_(depth), penFill_(penFill), columns_(columns) {}

  // Writes the cell; true when the glyph written has ink on the cell's left
  // edge.
  bool put(int x, int y, const Cell& cell) {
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

int colourDistance(std::uint32_t a, std::uint32_t b) {
  const int dr = channel(a, 16) - channel(b, 16);
  const int dg = channel(a, 8) - channel(b, 8);
  const int db = channel(a, 0) - channel(b, 0);
  return dr * dr + dg * dg + db * db;
}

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
  int bestDistance = colourDistance(target, cubeRgb);
  for (int i = 0; i < 24; ++i) {
    const auto v = static_cast<std::uint32_t>(8 + 10 * i);
    const int d = colourDistance(target, v << 16 | v << 8 | v);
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
    const int d = colourDistance(target, rgb);
    if (i == 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

void TermOutput::resize(int columns, int rows) {
  columns_ = std::max(columns, 0);
  rows_ = std::max(rows, 0);
  const auto cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
  shown_.assign(cells, Cell{});
  inkOnLeft_.assign(cells, 0);
  rowCells_.assign(static_cast<std::size_t>(columns_), Cell{});
  rowWrites_.assign(static_cast<std::size_t>(columns_), 0);
}

void TermOutput::forget() {
  std::fill(shown_.begin(), shown_.end(), Cell{});
  std::fill(inkOnLeft_.begin(), inkOnLeft_.end(), 0);
}

void TermOutput::update(std::string& out, CellRange range, bool all, std::vector<std::uint8_t>& wanted,
                        ColourDepth depth, bool penFill, const std::function<Cell(int, int)>& cellAt) {
  const int firstLine = std::max(range.firstLine, 0), lastLine = std::min(range.lastLine, rows_ - 1);
  const int firstColumn = std::max(range.firstColumn, 0), lastColumn = std::min(range.lastColumn, columns_ - 1);
  if (firstLine > lastLine || firstColumn > lastColumn) return;
  Writer writer(out, depth, penFill, columns_);
  const int columns = columns_;
  for (int y = firstLine; y <= lastLine; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(columns);
    Cell* shown = &shown_[row];
    std::uint8_t* redraw = &wanted[row];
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
      const Cell cell = cellAt(x, y);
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
}

}  // namespace vw::terminal
