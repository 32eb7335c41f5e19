/*
 * Draws pictures into a DisplayState, lets TermRenderer turn them into terminal bytes, applies
 * those to an emulated Screen and compares what it shows with the pixels. A renderer writes only
 * what differs from its last frame, so tests of changes keep one renderer and one Screen together,
 * give the Screen the frames in order, and compare the result with renderFresh, which draws the
 * same picture with a new pair. Other tests cover the layout, the text rows, terminals with fewer
 * glyphs or colours, the style chosen from the environment, and the notices on terminals too small
 * for a picture.
 */
#include "platform/terminal/term_renderer.hpp"

#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "logic/saver.hpp"
#include "platform/picture/layout.hpp"
#include "platform/terminal/terminal_backend.hpp"
#include "services/display.hpp"
#include "tests/term_screen.hpp"

namespace vw::terminal {
namespace {

using namespace emulated;

// ---- Pictures drawn straight into a display.

constexpr std::int64_t yellow = 0xFFFF55;
// How palette indices 12, 9 and 0 look in true colour; yellow above is index 14. The wide signed
// type matches the colours a Screen reports, which also cover terminal colour numbers and negative
// values.
constexpr std::int64_t lightRed = 0xFF5555;
constexpr std::int64_t lightBlue = 0x5555FF;
constexpr std::int64_t blackColour = 0x000000;

// A picture apart from the display service's own, so drawing in it leaves the service alone; the
// service is reset first so that the palette copied from it is the standard one. It lives on the
// heap because the surface takes a byte for each of 640x480 pixels, about 300 KB.
std::unique_ptr<DisplayState> blankDisplay() {
  resetDisplay();
  auto d = std::make_unique<DisplayState>();
  d->palette = displayState().palette;  // the standard colours
  d->generation = 1;
  return d;
}

// Row and column count from 1: row 5, column 10 starts at pixel 72,64 with cells of 8x16. Pixels
// without ink are set to 0, so text wipes out what stood behind it. Nothing checks the bounds, so
// the text has to fit on its row.
void putText(DisplayState& d, int row, int column, std::string_view text, int colour) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t* g = glyphOf(static_cast<unsigned char>(text[i]));
    const int x0 = (column - 1 + static_cast<int>(i)) * cellWidth, y0 = (row - 1) * cellHeight;
    for (int y = 0; y < cellHeight; ++y) {
      for (int x = 0; x < cellWidth; ++x) {
        d.surface[static_cast<std::size_t>((y0 + y) * screenWidth + x0 + x)] =
            (g[y] & (0x80 >> x)) ? static_cast<std::uint8_t>(colour) : 0;
      }
    }
  }
  ++d.generation;
}

// Points off the surface are dropped, so a figure may hang over an edge. The generation is not
// raised here; code that draws with this alone has to raise it afterwards.
void setPixel(DisplayState& d, int x, int y, int colour) {
  if (x >= 0 && x < screenWidth && y >= 0 && y < screenHeight) {
    d.surface[static_cast<std::size_t>(y * screenWidth + x)] = static_cast<std::uint8_t>(colour);
  }
}

void fillRect(DisplayState& d, int x0, int y0, int w, int h, int colour) {
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) setPixel(d, x, y, colour);
  }
  ++d.generation;
}

// The bolt figure: its outline polygon filled, at an offset.
void drawBolt(DisplayState& d, int ox, int oy, int colour = 14) {
  static constexpr int px[] = {89, 38, 2, 15, 0, 65, 51};
  static constexpr int py[] = {0, 11, 92, 89, 130, 54, 57};
  for (int y = 0; y <= 130; ++y) {
    for (int x = 0; x <= 89; ++x) {
      // Even-odd rule: a pixel is inside when a ray from its centre crosses the outline an odd
      // number of times. j trails i and starts at the last corner, which brings in the edge that
      // closes the figure.
      bool inside = false;
      const double cx = x + 0.5, cy = y + 0.5;
      for (int i = 0, j = 6; i < 7; j = i++) {
        // The first test passes only when the two corners lie on opposite sides of cy, so the
        // division below is never by zero. Centres lie at half pixels and corners at whole ones,
        // so no ray runs through a corner.
        if ((py[i] > cy) != (py[j] > cy) &&
            cx < px[j] + (px[i] - px[j]) * (cy - py[j]) / static_cast<double>(py[i] - py[j])) {
          inside = !inside;
        }
      }
      if (inside) setPixel(d, ox + x, oy + y, colour);
    }
  }
  ++d.generation;
}

void drawLine(DisplayState& d, int x0, int y0, int x1, int y1, int colour) {
  // As many steps as the longer distance has pixels, so neighbouring points touch and the line has
  // no gaps. A line of one point has 0 steps, which is why the divisions below use at least 1.
  const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int i = 0; i <= steps; ++i) {
    setPixel(d, x0 + (x1 - x0) * i / std::max(steps, 1), y0 + (y1 - y0) * i / std::max(steps, 1), colour);
  }
  ++d.generation;
}

// The bolt comes last, because putText blackens the ground under the spaces that begin the lines
// and would cut away a bolt already there.
void drawSplash(DisplayState& d) {
  for (int i = 0; i < 10; ++i) putText(d, i + 1, 1, splashLines[i], 14);
  drawBolt(d, 0, 0);
}

Screen renderFresh(const DisplayState& d, int columns, int rows, bool trueColour = true) {
  TermRenderer r;
  r.setSize(columns, rows);
  r.setTrueColor(trueColour);
  Screen s(columns, rows);
  s.apply(r.frame(d));
  // The message is built only when the check fails, which is when the list has a first entry.
  EXPECT_TRUE(s.errors().empty()) << s.errors().front();
  return s;
}

// The pixels of one sub-pixel: an even split of the picture over the area.
struct PixelRect {
  // x1 and y1 are exclusive.
  int x0, x1, y0, y1;
};
// Each cell counts as 2x2 sub-pixels. In an area 80 cells wide there are 160 across, so number 3
// covers pixels 12 to 15. When there are more sub-pixels than pixels, as the 800 across at
// 400x150, the max still gives each of them one pixel, and neighbours may share it.
PixelRect subPixelRect(const TermRenderer::Area& a, int sx, int sy) {
  const int n = 2 * a.width, m = 2 * a.height;
  return {sx * screenWidth / n, std::max(sx * screenWidth / n + 1, (sx + 1) * screenWidth / n), sy * screenHeight / m,
          std::max(sy * screenHeight / m + 1, (sy + 1) * screenHeight / m)};
}

int countColour(const DisplayState& d, const PixelRect& r, int colour) {
  int n = 0;
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) n += d.surface[static_cast<std::size_t>(y * screenWidth + x)] == colour;
  }
  return n;
}

// Splits a sub-pixel into its cell and a quadrant number, with bit 0 for the right half and bit 1
// for the lower: sub-pixel 5,2 is quadrant 1 of the area's cell 2,1.
std::int64_t subPixelShown(const Screen& s, const TermRenderer::Area& a, int sx, int sy) {
  return s.quadrantColour(a.left + sx / 2, a.top + sy / 2, (sx & 1) | (sy & 1) << 1);
}

// ---- Tests.

TEST(TermRenderer, SplashTextShowsAsCharacters) {
  auto d = blankDisplay();
  drawSplash(*d);
  // At 80x30 a terminal cell covers exactly one 8x16 text cell, so the splash's rows and columns
  // are the terminal's own, counted from 0.
  const Screen s = renderFresh(*d, 80, 30);
  for (int row = 0; row < 30; ++row) {
    const std::string_view line = row < 10 ? splashLines[row] : "";
    for (int col = 0; col < 80; ++col) {
      const ScreenCell& c = s.at(col, row);
      const char expected = col < static_cast<int>(line.size()) ? line[col] : ' ';
      if (expected != ' ') {
        EXPECT_EQ(c.ch, static_cast<char32_t>(expected)) << "row " << row << " column " << col;
        EXPECT_EQ(c.fg, yellow);
        EXPECT_EQ(c.bg, blackColour);
      } else if (col >= 12) {  // right of the home bolt: black
        for (int q = 0; q < 4; ++q) EXPECT_EQ(s.quadrantColour(col, row, q), blackColour) << row << "," << col;
      }
    }
  }
  // The home bolt beside the text is drawn in blocks, in yellow.
  int yellowQuadrants = 0;
  // The bolt spans pixels 0 to 89 across and 0 to 130 down, which is columns 0 to 11 and rows 0 to
  // 8.
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 12; ++x) {
      for (int q = 0; q < 4; ++q) yellowQuadrants += s.quadrantColour(x, y, q) == yellow;
    }
  }
  EXPECT_GT(yellowQuadrants, 40);
}

// A row of the screen as text; block and other cells as '#'.
std::string rowText(const Screen& s, int y) {
  // Gives one char for each cell, so a position found in the string is also the terminal column.
  std::string line;
  for (int x = 0; x < s.columns(); ++x) {
    const char32_t c = s.at(x, y).ch;
    line += c >= 32 && c < 127 ? static_cast<char>(c) : '#';
  }
  return line;
}

struct Found {
  int row = -1, column = -1;
};

// Where `text` stands, exactly, on one row, in `colour` on black.
Found findText(const Screen& s, std::string_view text, std::int64_t colour, std::int64_t background = blackColour) {
  Found found;
  // The scan goes on after a match, so text left standing at an old place is caught as a second
  // copy.
  for (int y = 0; y < s.rows(); ++y) {
    const auto at = rowText(s, y).find(text);
    if (at == std::string::npos) continue;
    EXPECT_EQ(found.row, -1) << "\"" << text << "\" twice";
    found = {y, static_cast<int>(at)};
    for (std::size_t i = 0; i < text.size(); ++i) {
      // A space has no ink, so the colours recorded for its cell prove nothing about the text.
      if (text[i] == ' ') continue;
      const ScreenCell& c = s.at(found.column + static_cast<int>(i), y);
      EXPECT_EQ(c.fg, colour) << text;
      EXPECT_EQ(c.bg, background) << text;
    }
  }
  // A missing text leaves row and column at -1, and the caller carries on with those values.
  EXPECT_GE(found.row, 0) << "no \"" << text << "\"";
  return found;
}

// The line must hold something besides spaces; otherwise find_first_not_of gives npos and substr
// throws.
std::string_view trimmed(std::string_view line) { return line.substr(line.find_first_not_of(' ')); }

TEST(TermRenderer, TextStaysLegibleAndInPlaceAtEverySize) {
  const std::string_view caption = "Bolts from the blue, too";  // 24: columns 28-51
  const std::string_view breakLine = "*Break*", prompt = "Hit any key to return to system";
  for (const auto& size :
       {std::pair{80, 24}, {80, 25}, {100, 30}, {132, 43}, {200, 60}, {81, 31}, {160, 48}, {90, 70}, {300, 24}}) {
    // Plain variables, not a structured binding: the lambdas below capture
    // them, which clang accepts of a binding only from version 16.
    const int columns = size.first, rows = size.second;
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    TermRenderer r;
    r.setSize(columns, rows);
    ASSERT_TRUE(r.showsText());
    const auto area = r.pictureArea();
    // Where a pixel column stands on the terminal.
    auto columnOf = [&](int x) { return area.left + x * area.width / screenWidth; };
    auto rowOf = [&](int y) { return area.top + y * area.height / screenHeight; };

    // The splash, the Break report under it.
    auto d = blankDisplay();
    drawSplash(*d);
    putText(*d, 11, 1, breakLine, 14);
    putText(*d, 12, 1, prompt, 14);
    Screen s(columns, rows);
    s.apply(r.frame(*d));
    ASSERT_TRUE(s.errors().empty()) << s.errors().front();
    const Found title = findText(s, trimmed(splashLines[0]), yellow);
    // Pixel row 8 is the middle of the first text row. One row either way is allowed, since scaled
    // rows may have to move to stay apart.
    EXPECT_NEAR(title.row, rowOf(8), 1);
    // From where the first character stands (pixel column 136-143), moved
    // left only to fit.
    auto expectedColumn = [&](int pixel, std::string_view text) {
      // A character takes a whole terminal column even where the picture is scaled down, so text
      // can be wider than its part of the picture. The second value is the last column from which
      // it still fits.
      return std::min(columnOf(pixel), columns - static_cast<int>(text.size()));
    };
    EXPECT_NEAR(title.column, expectedColumn(140, trimmed(splashLines[0])), 1);
    const Found credits = findText(s, trimmed(splashLines[4]), yellow);
    const Found contact = findText(s, trimmed(splashLines[5]), yellow);
    const Found view = findText(s, trimmed(splashLines[6]), yellow);
    EXPECT_GT(credits.row, title.row + 1);  // the empty rows between: a gap
    EXPECT_EQ(contact.row, credits.row + 1);
    EXPECT_EQ(view.row, contact.row + 1);
    EXPECT_NEAR(credits.column, expectedColumn(140, trimmed(splashLines[4])), 1);
    EXPECT_NEAR(contact.column, expectedColumn(140, trimmed(splashLines[5])), 1);
    EXPECT_NEAR(view.column, expectedColumn(140, trimmed(splashLines[6])), 1);
    const Found brk = findText(s, breakLine, yellow);
    const Found hit = findText(s, prompt, yellow);
    EXPECT_GT(brk.row, view.row + 1);
    EXPECT_EQ(hit.row, brk.row + 1);
    EXPECT_LT(hit.row, rows);
    EXPECT_NEAR(brk.column, columnOf(4), 1);
    EXPECT_EQ(hit.column, brk.column);
    // The home bolt in yellow blocks, left of the title.
    int boltCells = 0;
    // quadrantsOf gives a block glyph's filled quadrants as a mask and a negative number for other
    // characters, so letters do not count. Cells filled by a space on yellow are left out too,
    // which makes this a lower bound.
    for (int y = title.row; y <= view.row; ++y) {
      for (int x = 0; x < title.column; ++x) {
        const ScreenCell& c = s.at(x, y);
        boltCells += quadrantsOf(c.ch) > 0 && c.fg == yellow;
      }
    }
    EXPECT_GT(boltCells, 3);

    // A caption alone, centred; the Break report right under it.
    fillRect(*d, 0, 0, screenWidth, screenHeight, 0);
    // Columns 28 to 51 are pixels 216 to 407, with the middle at 312; row 12 is pixel rows 176 to
    // 191, with the middle at 184. The checks below use these two numbers.
    putText(*d, 12, 28, caption, 12);
    s.apply(r.frame(*d));
    ASSERT_TRUE(s.errors().empty()) << s.errors().front();
    const Found shown = findText(s, caption, lightRed);
    EXPECT_NEAR(shown.row, rowOf(184), 1);
    // Its middle where the caption's middle is (pixel column 312).
    EXPECT_NEAR(2 * shown.column + static_cast<int>(caption.size()), 2 * columnOf(312), 2);
    // No other row may hold text or block glyphs, which rowText gives as '#': they would be
    // remains of the splash wiped out just before.
    for (int y = 0; y < rows; ++y) {
      if (y != shown.row) {
        EXPECT_EQ(rowText(s, y).find_first_not_of(' '), std::string::npos) << y;
      }
    }
    std::string difference;
    EXPECT_TRUE(s.looksLike(renderFresh(*d, columns, rows), difference)) << difference;
    putText(*d, 13, 1, breakLine, 12);
    putText(*d, 14, 1, prompt, 12);
    s.apply(r.frame(*d));
    EXPECT_TRUE(s.looksLike(renderFresh(*d, columns, rows), difference)) << difference;
    // Looked up again, because the caption is free to move when rows are added under it; only the
    // order and the closeness of the three rows are fixed.
    const Found after = findText(s, caption, lightRed);
    EXPECT_EQ(findText(s, breakLine, lightRed).row, after.row + 1);
    EXPECT_EQ(findText(s, prompt, lightRed).row, after.row + 2);
    EXPECT_LT(after.row + 2, rows);
  }
}

TEST(TermRenderer, CrowdedRowsKeepTheirOrderOnAShortTerminal) {
  auto d = blankDisplay();
  const std::string_view lines[] = {"first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth"};
  // Scaling alone would put text rows 1 and 2 both on terminal row 0, as 0 * 24 / 30 and 1 * 24 /
  // 30 round down to the same number. The renderer has to spread such rows without changing their
  // order.
  const int textRowOf[] = {1, 2, 3, 15, 27, 28, 29, 30};
  for (int i = 0; i < 8; ++i) putText(*d, textRowOf[i], 10 + i, lines[i], 15);
  const Screen s = renderFresh(*d, 80, 24);
  int previous = -1;
  for (int i = 0; i < 8; ++i) {
    const Found f = findText(s, lines[i], 0xFFFFFF);
    EXPECT_GT(f.row, previous) << lines[i];
    // Rows that touch in the picture must touch on the terminal, and rows with a gap between them
    // must keep at least one empty row.
    if (i > 0 && textRowOf[i] == textRowOf[i - 1] + 1) {
      EXPECT_EQ(f.row, previous + 1) << lines[i];
    } else if (i > 0) {
      EXPECT_GT(f.row, previous + 1) << lines[i];
    }
    previous = f.row;
  }
}

TEST(TermRenderer, OnlyExactGlyphsBecomeCharacters) {
  auto d = blankDisplay();
  putText(*d, 5, 10, "A", 14);  // a clean A
  putText(*d, 5, 12, "A", 14);
  // The top right pixel of the cell at text column 12, where the letter has no ink.
  setPixel(*d, 11 * cellWidth + 7, 4 * cellHeight, 14);  // one stray pixel
  putText(*d, 5, 14, "A", 14);
  {  // one of its own pixels in another colour
    const std::uint8_t* g = glyphOf('A');
    // Finds a pixel that surely belongs to the letter: the first row byte that is not zero, then
    // its leftmost set bit. Both searches end only because the glyph has ink.
    int row = 0;
    while (g[row] == 0) ++row;
    int bit = 0;
    while (!(g[row] & (0x80 >> bit))) ++bit;
    setPixel(*d, 13 * cellWidth + bit, 4 * cellHeight + row, 9);
  }
  putText(*d, 5, 16, "A", 14);
  for (int y = 0; y < cellHeight; ++y) {  // on a coloured ground
    for (int x = 0; x < cellWidth; ++x) {
      std::uint8_t& p = d->surface[static_cast<std::size_t>((4 * cellHeight + y) * screenWidth + 15 * cellWidth + x)];
      // Only pixels still black are recoloured, so the letter's shape stays perfect and the ground
      // alone makes the difference.
      if (p == 0) p = 1;
    }
  }
  // Neither setPixel nor the direct writes above raise the generation.
  ++d->generation;
  const Screen s = renderFresh(*d, 80, 30);
  EXPECT_EQ(s.at(9, 4).ch, U'A');
  // Zero or more means a block glyph or a blank, so each of the three altered letters has to be
  // drawn as picture and not as a character.
  for (int column : {11, 13, 15}) EXPECT_GE(quadrantsOf(s.at(column, 4).ch), 0) << column;
  // Below 80x24 there is no room for the lines: blocks only, and the notice
  // on the last row.
  for (const auto& [columns, rows] : {std::pair{79, 40}, {120, 23}}) {
    const Screen narrow = renderFresh(*d, columns, rows);
    // The last row is left out, since the notice there is made of ordinary characters.
    for (int y = 0; y < rows - 1; ++y) {
      for (int x = 0; x < columns; ++x) EXPECT_GE(quadrantsOf(narrow.at(x, y).ch), 0) << x << "," << y;
    }
  }
}

TEST(TermRenderer, PictureKeepsItsShapeWithBlackAround) {
  struct SizeCase {
    int columns, rows;
    TermRenderer::Area area;
  };
  // The picture is 4:3 and a cell twice as high as wide, so the width is 8/3 of the height: 48
  // rows give 128 columns, with (160 - 128) / 2 = 16 free on the left. At 80x60 the width is the
  // limit: 80 columns allow 30 rows, with 15 above. At 79x40 the notice takes a row, and 29 rows
  // of the 39 left give 77 columns.
  const SizeCase cases[] = {
      {160, 48, {16, 0, 128, 48}},
      {100, 30, {10, 0, 80, 30}},
      {80, 30, {0, 0, 80, 30}},
      {200, 40, {46, 0, 107, 40}},
      {80, 60, {0, 15, 80, 30}},
      {80, 24, {8, 0, 64, 24}},
      {81, 31, {0, 0, 80, 30}},
      // Too small for text: the last row is the notice's.
      {40, 15, {1, 0, 37, 14}},
      {20, 8, {0, 0, 19, 7}},
      {79, 40, {1, 5, 77, 29}},
  };
  auto d = blankDisplay();
  fillRect(*d, 0, 0, screenWidth, screenHeight, 9);
  for (const SizeCase& c : cases) {
    TermRenderer r;
    r.setSize(c.columns, c.rows);
    const auto a = r.pictureArea();
    EXPECT_EQ(a.left, c.area.left) << c.columns << "x" << c.rows;
    EXPECT_EQ(a.top, c.area.top) << c.columns << "x" << c.rows;
    EXPECT_EQ(a.width, c.area.width) << c.columns << "x" << c.rows;
    EXPECT_EQ(a.height, c.area.height) << c.columns << "x" << c.rows;
    Screen s(c.columns, c.rows);
    s.apply(r.frame(*d));
    ASSERT_TRUE(s.errors().empty()) << s.errors().front();
    const int pictureRows = r.showsText() ? c.rows : c.rows - 1;
    if (!r.showsText()) {
      std::string notice;
      for (int x = 0; x < c.columns; ++x) notice += static_cast<char>(s.at(x, c.rows - 1).ch);
      EXPECT_NE(notice.find("Text needs 80x24"), std::string::npos) << c.columns << "x" << c.rows;
    }
    for (int y = 0; y < pictureRows; ++y) {
      for (int x = 0; x < c.columns; ++x) {
        // One colour fills the whole surface, so each quadrant has one right answer, and an area
        // off by a single cell shows at once.
        const bool inside = x >= a.left && x < a.left + a.width && y >= a.top && y < a.top + a.height;
        for (int q = 0; q < 4; ++q) {
          EXPECT_EQ(s.quadrantColour(x, y, q), inside ? lightBlue : blackColour)
              << c.columns << "x" << c.rows << " cell " << x << "," << y;
        }
      }
    }
  }
}

TEST(TermRenderer, BoltShowsInYellowBlocksWhereItIs) {
  auto d = blankDisplay();
  drawBolt(*d, 300, 200);
  drawBolt(*d, 551, 349);  // into the corner, as far as the placement goes
  // The sizes run from sub-pixels 8 or 9 pixels wide at 40x15 to sub-pixels narrower than a pixel
  // at 400x150.
  for (const auto& [columns, rows] : {std::pair{160, 48}, {80, 30}, {100, 30}, {40, 15}, {400, 150}}) {
    TermRenderer r;
    r.setSize(columns, rows);
    const auto a = r.pictureArea();
    Screen s(columns, rows);
    s.apply(r.frame(*d));
    ASSERT_TRUE(s.errors().empty()) << s.errors().front();
    int yellowShown = 0;
    for (int sy = 0; sy < 2 * a.height; ++sy) {
      for (int sx = 0; sx < 2 * a.width; ++sx) {
        const PixelRect p = subPixelRect(a, sx, sy);
        const int area = (p.x1 - p.x0) * (p.y1 - p.y0);
        const int inYellow = countColour(*d, p, 14);
        const std::int64_t shown = subPixelShown(s, a, sx, sy);
        // Only sub-pixels lying wholly inside or wholly outside the bolts are judged; those on the
        // outline may go either way.
        if (inYellow == area) {
          EXPECT_EQ(shown, yellow) << columns << "x" << rows << " sub " << sx << "," << sy;
        } else if (inYellow == 0) {
          EXPECT_EQ(shown, blackColour) << columns << "x" << rows << " sub " << sx << "," << sy;
        }
        yellowShown += shown == yellow;
      }
    }
    EXPECT_GT(yellowShown, 0);
  }
}

TEST(TermRenderer, ThinLinesSurviveTheScaling) {
  auto d = blankDisplay();
  drawLine(*d, 100, 101, 500, 101, 14);  // across
  drawLine(*d, 333, 50, 333, 400, 14);   // down
  drawLine(*d, 50, 300, 250, 450, 14);   // slanting
  // The smaller the terminal, the less of a sub-pixel a line fills: at 24x9 one is 30 pixels high
  // and the line across covers a single row of it, yet it must show.
  for (const auto& [columns, rows] : {std::pair{80, 30}, {160, 48}, {40, 15}, {24, 9}}) {
    TermRenderer r;
    r.setSize(columns, rows);
    const auto a = r.pictureArea();
    const Screen s = renderFresh(*d, columns, rows);
    // Finds the first sub-pixel row that ends below pixel row y. There is no upper limit in the
    // loop: it ends because y lies on the surface and the rows cover all of it.
    auto rowOf = [&](int y) {
      for (int sy = 0;; ++sy) {
        if (subPixelRect(a, 0, sy).y1 > y) return sy;
      }
    };
    auto columnOf = [&](int x) {
      for (int sx = 0;; ++sx) {
        if (subPixelRect(a, sx, 0).x1 > x) return sx;
      }
    };
    for (int sx = 0; sx < 2 * a.width; ++sx) {
      const PixelRect p = subPixelRect(a, sx, 0);
      // Takes only sub-pixels whose whole width lies along the line. The line includes pixel 500,
      // and x1 is exclusive, hence 501.
      if (p.x0 >= 100 && p.x1 <= 501) {
        EXPECT_EQ(subPixelShown(s, a, sx, rowOf(101)), yellow) << columns << "x" << rows << " across at " << sx;
      }
    }
    for (int sy = 0; sy < 2 * a.height; ++sy) {
      const PixelRect p = subPixelRect(a, 0, sy);
      if (p.y0 >= 50 && p.y1 <= 401) {
        EXPECT_EQ(subPixelShown(s, a, columnOf(333), sy), yellow) << columns << "x" << rows << " down at " << sy;
      }
      if (p.y0 >= 300 && p.y1 <= 451) {
        bool any = false;
        for (int sx = 0; sx < 2 * a.width; ++sx) any = any || subPixelShown(s, a, sx, sy) == yellow;
        EXPECT_TRUE(any) << columns << "x" << rows << " slanting line broken at " << sy;
      }
    }
  }
}

// Filled figures neither grow nor shrink: the sub-pixels shown in yellow
// cover about the bolt's own area, and every sub-pixel mostly inside it or
// mostly outside shows as such.
TEST(TermRenderer, FilledFiguresKeepTheirSize) {
  auto d = blankDisplay();
  drawBolt(*d, 301, 203);
  drawBolt(*d, 77, 31);
  // Counted from the pixels drawn, so it holds for both bolts together and follows any change to
  // the outline.
  const int boltArea = countColour(*d, {0, screenWidth, 0, screenHeight}, 14);
  for (const auto& [columns, rows] : {std::pair{80, 30}, {160, 48}, {240, 67}}) {
    TermRenderer r;
    r.setSize(columns, rows);
    const auto a = r.pictureArea();
    const Screen s = renderFresh(*d, columns, rows);
    int shownArea = 0;
    for (int sy = 0; sy < 2 * a.height; ++sy) {
      for (int sx = 0; sx < 2 * a.width; ++sx) {
        const PixelRect p = subPixelRect(a, sx, sy);
        const int area = (p.x1 - p.x0) * (p.y1 - p.y0);
        const int inYellow = countColour(*d, p, 14);
        const bool shown = subPixelShown(s, a, sx, sy) == yellow;
        // At least three quarters yellow must show as yellow; below that this test judges only the
        // sum of the areas.
        if (4 * inYellow >= 3 * area) {
          EXPECT_TRUE(shown) << columns << "x" << rows << " sub " << sx << "," << sy;
        }
        // Adds up the picture pixels that each yellow sub-pixel stands for, so one figure can be
        // compared with boltArea at all three sizes.
        if (shown) shownArea += area;
      }
    }
    EXPECT_NEAR(shownArea, boltArea, boltArea / 10) << columns << "x" << rows;
  }
}

TEST(TermRenderer, ChangesRedrawOnlyTheirCells) {
  auto d = blankDisplay();
  drawSplash(*d);
  drawBolt(*d, 300, 200);
  TermRenderer r;
  r.setSize(160, 48);
  const auto a = r.pictureArea();
  Screen s(160, 48);
  s.apply(r.frame(*d));
  EXPECT_EQ(r.frame(*d), "");  // nothing new
  ++d->generation;
  EXPECT_EQ(r.frame(*d), "");  // raised, but the same pixels

  struct Change {
    int x, y, w, h, colour;
  };
  // The changes build on one another in one picture: a square comes and goes, a pixel already
  // black is painted black, the last pixel of the surface is set, the bolt drawn above is wiped
  // out, and a solid block covers a new place.
  const Change changes[] = {
      {400, 300, 6, 6, 12}, {400, 300, 6, 6, 0},    {0, 0, 1, 1, 0},
      {639, 479, 1, 1, 10}, {300, 200, 90, 131, 0}, {20, 350, 90, 131, 14},
  };
  for (const Change& c : changes) {
    fillRect(*d, c.x, c.y, c.w, c.h, c.colour);
    const std::string bytes = r.frame(*d);
    s.apply(bytes);
    ASSERT_TRUE(s.errors().empty()) << s.errors().front();
    std::string difference;
    EXPECT_TRUE(s.looksLike(renderFresh(*d, 160, 48), difference)) << difference;
    // Written cells all overlap the changed pixels, or are next to one that
    // does (its edges may change with it).
    int cellsWritten = 0;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 160; ++x) {
        if (!s.written(x, y)) continue;
        ++cellsWritten;
        // The pixels from the first sub-pixel of the cell up and to the left to the last one of
        // the cell down and to the right: the 3x3 cells around this one. The check below wants
        // that block to overlap the changed rectangle.
        const PixelRect first = subPixelRect(a, 2 * (x - a.left - 1), 2 * (y - a.top - 1));
        const PixelRect last = subPixelRect(a, 2 * (x - a.left + 1) + 1, 2 * (y - a.top + 1) + 1);
        EXPECT_TRUE(first.x0 < c.x + c.w && last.x1 > c.x && first.y0 < c.y + c.h && last.y1 > c.y)
            << "cell " << x << "," << y << " written for a change at " << c.x << "," << c.y;
      }
    }
    // At 160x48 a cell is 5x10 pixels, so this bounds the cells a rectangle can touch, with some
    // room for neighbours. The 6x6 square gives (1 + 2) * (0 + 2) = 6 cells, and so at most 6 * 48
    // + 16 = 304 bytes.
    const int cellsTouched = (c.w / 5 + 2) * (c.h / 10 + 2);
    EXPECT_LE(bytes.size(), static_cast<std::size_t>(cellsTouched * 48 + 16)) << c.x << "," << c.y;
    EXPECT_LE(cellsWritten, cellsTouched);
  }
  // Changed cells side by side are written without moves between them: one
  // move per row of a band.
  fillRect(*d, 100, 400, 400, 30, 13);
  // The band is 30 pixels high and starts on a cell edge, so it covers three rows of cells; the
  // limit of 5 leaves two moves to spare.
  s.apply(r.frame(*d));
  EXPECT_LE(s.cursorMoves(), 5);
  // A whole bolt in place of another.
  fillRect(*d, 20, 350, 90, 131, 0);
  drawBolt(*d, 480, 40);
  s.apply(r.frame(*d));
  std::string difference;
  EXPECT_TRUE(s.looksLike(renderFresh(*d, 160, 48), difference)) << difference;
}

// A fill beside a thin line turns the line's sub-pixel into the fill's edge:
// the line's cell changes with its neighbour, though no pixel of it did.
TEST(TermRenderer, NeighboursFollowAChange) {
  struct NeighbourCase {
    int lineX0, lineY0, lineX1, lineY1;  // in the cell beside the fill's
    int fillX, fillY, fillW, fillH;
  };
  // No changed pixel lies in the line's own cell. In the first case the line stands at pixel
  // column 83, in cell 10, and the fill covers columns 72 to 79, which is cell 9; the other cases
  // do the same from the remaining sides.
  const NeighbourCase cases[] = {
      {10 * cellWidth + 3, 100, 10 * cellWidth + 3, 300, 9 * cellWidth, 100, cellWidth, 201},      // right
      {9 * cellWidth - 3, 100, 9 * cellWidth - 3, 300, 9 * cellWidth, 100, cellWidth, 201},        // left
      {100, 10 * cellHeight + 5, 300, 10 * cellHeight + 5, 100, 9 * cellHeight, 201, cellHeight},  // below
      {100, 9 * cellHeight - 3, 300, 9 * cellHeight - 3, 100, 9 * cellHeight, 201, cellHeight},    // above
  };
  for (const NeighbourCase& c : cases) {
    auto d = blankDisplay();
    drawLine(*d, c.lineX0, c.lineY0, c.lineX1, c.lineY1, 14);
    TermRenderer r;
    r.setSize(80, 30);
    Screen s(80, 30);
    s.apply(r.frame(*d));
    // A copy of the whole screen, kept to show that taking the fill away brings back the same
    // picture.
    const Screen before = s;
    fillRect(*d, c.fillX, c.fillY, c.fillW, c.fillH, 14);
    s.apply(r.frame(*d));
    std::string difference;
    EXPECT_TRUE(s.looksLike(renderFresh(*d, 80, 30), difference)) << difference;
    // Makes sure the fill was visible; otherwise the comparison after its removal would pass
    // without proving anything.
    EXPECT_FALSE(s.looksLike(before, difference));
    fillRect(*d, c.fillX, c.fillY, c.fillW, c.fillH, 0);
    s.apply(r.frame(*d));
    EXPECT_TRUE(s.looksLike(before, difference)) << difference;
  }
}

// A cell shows two colours: its two commonest; a quadrant of a third colour
// takes the nearer of them.
TEST(TermRenderer, CellsOfManyColoursKeepTheTwoCommonest) {
  struct ColourCase {
    int quadrants[4];  // palette indices: upper left, upper right, lower left, lower right
    std::int64_t shown[4];
  };
  constexpr std::int64_t red = 0xAA0000, lightGreen = 0x55FF55;
  // In the third case light red has two quadrants and yellow is kept beside it. The light green
  // quadrant shows as yellow, which differs from it by 170 in one channel, while light red differs
  // by 170 in two.
  const ColourCase cases[] = {
      {{14, 14, 0, 15}, {yellow, yellow, blackColour, yellow}},
      {{14, 4, 4, 0}, {yellow, red, red, red}},
      {{12, 14, 10, 12}, {lightRed, yellow, yellow, lightRed}},
      {{10, 10, 14, 14}, {lightGreen, lightGreen, yellow, yellow}},
  };
  for (const ColourCase& c : cases) {
    auto d = blankDisplay();
    // At 80x30 pixel 200,160 is the corner of cell 25,10, and a quadrant is 4x8 pixels. Bit 0 of q
    // picks the right half and bit 1 the lower.
    for (int q = 0; q < 4; ++q) fillRect(*d, 200 + (q & 1) * 4, 160 + (q >> 1) * 8, 4, 8, c.quadrants[q]);
    const Screen s = renderFresh(*d, 80, 30);
    for (int q = 0; q < 4; ++q) {
      EXPECT_EQ(s.quadrantColour(25, 10, q), c.shown[q])
          << c.quadrants[0] << "," << c.quadrants[1] << "," << c.quadrants[2] << "," << c.quadrants[3] << " q" << q;
    }
  }
}

TEST(TermRenderer, PaletteChangesRecolourTheCells) {
  auto d = blankDisplay();
  drawSplash(*d);
  TermRenderer r;
  r.setSize(100, 30);
  Screen s(100, 30);
  s.apply(r.frame(*d));
  // Palette entries run from 0 to 63 in each channel, so this becomes FF00FF. No pixel changes and
  // the generation is not raised, so the renderer has to notice the palette itself.
  d->palette[14] = {63, 0, 63};
  s.apply(r.frame(*d));
  std::string difference;
  EXPECT_TRUE(s.looksLike(renderFresh(*d, 100, 30), difference)) << difference;
  // The picture starts at column 10 of the terminal, and the title's first letter stands at text
  // column 18, which is 17 counted from 0.
  EXPECT_EQ(s.at(10 + 17, 0).fg, 0xFF00FF);  // the title's first letter
}

// Handed the parts that changed (as the core computes them, or more than
// that), the renderer writes the same bytes as when it finds them itself.
TEST(TermRenderer, ChangedPartsGiveTheSameBytesAsFindingThem) {
  auto d = blankDisplay();
  // All three draw the same pictures: self looks for the changes, exact is handed the regions that
  // changed, and wide is handed larger ones. Their bytes can be compared only while each has seen
  // every frame.
  TermRenderer self, exact, wide;
  for (TermRenderer* r : {&self, &exact, &wide}) r->setSize(120, 40);
  // Regions grown by 20 pixels each way: more than changed.
  auto grown = [](std::vector<picture::Region> regions) {
    // Nothing is clipped here, so a region at the edge begins at -20 or ends 20 beyond the
    // surface, and the renderer has to cope with that.
    for (auto& r : regions) r = {r.x0 - 20, r.y0 - 20, r.x1 + 20, r.y1 + 20};
    return regions;
  };
  // The pixels as last drawn. Each step compares the surface with them and then brings them up to
  // date, so that the next step sees only its own changes.
  std::vector<std::uint8_t> before(d->surface.begin(), d->surface.end());
  auto step = [&](const char* what, bool wholeSurface) {
    SCOPED_TRACE(what);
    // changedRegions compares pixels, so it finds nothing for the first frame or a new palette,
    // though every cell may look different; those steps name the whole surface instead.
    const auto changed = wholeSurface ? std::vector<picture::Region>{picture::wholeSurface}
                                      : picture::changedRegions(before.data(), d->surface.data());
    const std::string bytes = self.frame(*d);
    EXPECT_EQ(exact.frame(d->surface.data(), d->palette, changed), bytes);
    EXPECT_EQ(wide.frame(d->surface.data(), d->palette, grown(changed)), bytes);
    before.assign(d->surface.begin(), d->surface.end());
    return bytes;
  };
  EXPECT_FALSE(step("the first picture", true).empty());
  drawSplash(*d);
  ++d->generation;
  EXPECT_FALSE(step("the splash", false).empty());
  EXPECT_TRUE(step("nothing new", false).empty());
  drawBolt(*d, 300, 200);
  ++d->generation;
  EXPECT_FALSE(step("a bolt", false).empty());
  fillRect(*d, 0, 0, 320, 48, 0);  // over the splash's text
  EXPECT_FALSE(step("text taken away", false).empty());
  fillRect(*d, 639, 479, 1, 1, 10);
  EXPECT_FALSE(step("a corner pixel", false).empty());
  d->palette[14] = {63, 0, 63};
  EXPECT_FALSE(step("a new palette", true).empty());
  fillRect(*d, 0, 0, 640, 480, 0);
  drawBolt(*d, 480, 40);
  EXPECT_FALSE(step("a bolt on a cleared screen", false).empty());
}

TEST(TermRenderer, ResizeAndInvalidateRedrawEverything) {
  auto d = blankDisplay();
  drawSplash(*d);
  drawBolt(*d, 200, 300);
  TermRenderer r;
  r.setSize(160, 48);
  r.frame(*d);
  // 10x3 comes between usable sizes, so the renderer must also find its way back from a notice to
  // a picture.
  for (const auto& [columns, rows] : {std::pair{100, 30}, {10, 3}, {80, 30}, {233, 71}}) {
    r.setSize(columns, rows);
    // A new, blank screen for each size: any cell the renderer wrongly took as still standing from
    // the old size would be missing here.
    Screen s(columns, rows);
    s.apply(r.frame(*d));
    ASSERT_TRUE(s.errors().empty()) << s.errors().front();
    std::string difference;
    EXPECT_TRUE(s.looksLike(renderFresh(*d, columns, rows), difference)) << columns << "x" << rows << difference;
  }
  // The size and the picture stay as they were, so only the call to invalidate can make the next
  // frame write everything onto a blank screen.
  r.invalidate();
  Screen s(233, 71);
  s.apply(r.frame(*d));
  std::string difference;
  EXPECT_TRUE(s.looksLike(renderFresh(*d, 233, 71), difference)) << difference;
  EXPECT_EQ(r.frame(*d), "");
}

TEST(TermRenderer, TwoHundredFiftySixColours) {
  // Indices 16 to 231 are a cube with the levels 0, 95, 135, 175, 215 and 255, and those from 232
  // up are greys. 255,255,85 takes levels 5, 5 and 1, so 16 + 180 + 30 + 1 = 227, while
  // 128,128,128 is matched exactly by grey 8 + 10 * 12 at index 244.
  const std::pair<std::array<int, 3>, int> nearest[] = {
      {{0, 0, 0}, 16},     {{255, 255, 255}, 231}, {{255, 255, 85}, 227}, {{255, 85, 85}, 203},
      {{85, 85, 255}, 63}, {{0, 0, 170}, 19},      {{170, 0, 0}, 124},    {{128, 128, 128}, 244},
      {{85, 85, 85}, 240}, {{170, 170, 170}, 248}, {{0, 170, 170}, 37},
  };
  for (const auto& [rgb, index] : nearest) {
    EXPECT_EQ(nearestXtermColour(static_cast<std::uint8_t>(rgb[0]), static_cast<std::uint8_t>(rgb[1]),
                                 static_cast<std::uint8_t>(rgb[2])),
              index)
        << rgb[0] << "," << rgb[1] << "," << rgb[2];
  }

  auto d = blankDisplay();
  drawSplash(*d);
  drawBolt(*d, 300, 200);
  TermRenderer r;
  r.setSize(100, 30);
  r.setTrueColor(false);
  Screen s(100, 30);
  s.apply(r.frame(*d));
  // Moves the bolt, so that the bytes of an update are held to the colour limits as well as those
  // of a first frame.
  fillRect(*d, 300, 200, 90, 131, 0);
  drawBolt(*d, 100, 300);
  s.apply(r.frame(*d));
  ASSERT_TRUE(s.errors().empty()) << s.errors().front();
  EXPECT_FALSE(s.sawTrueColour());
  EXPECT_TRUE(s.sawIndexed());
  std::string difference;
  EXPECT_TRUE(s.looksLike(renderFresh(*d, 100, 30, false), difference)) << difference;
  EXPECT_EQ(s.at(10 + 17, 0).fg, indexed + 227);
  // Yellow and black only.
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 100; ++x) {
      for (int q = 0; q < 4; ++q) {
        const auto c = s.quadrantColour(x, y, q);
        if (c != -2) {
          EXPECT_TRUE(c == indexed + 227 || c == indexed + 16) << x << "," << y;
        }
      }
    }
  }
}

// The characters of `bytes` outside its escape sequences, and the
// parameters of its SGR sequences.
void scan(const std::string& bytes, std::vector<char32_t>& characters, std::vector<int>& sgr) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1b) {
      // Steps over ESC and the byte after it, then runs to the first letter, which ends the
      // sequence. Only sequences ending in m carry colours; the others are skipped.
      std::size_t j = i + 2;
      while (j < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[j]))) ++j;
      if (j < bytes.size() && bytes[j] == 'm') {
        const std::string params = bytes.substr(i + 2, j - i - 2);
        std::size_t k = 0;
        // The <= lets the loop run once on empty text, and an empty parameter counts as 0, so ESC
        // [ m gives a single 0.
        while (k <= params.size()) {
          const std::size_t end = std::min(params.find(';', k), params.size());
          sgr.push_back(end == k ? 0 : std::stoi(params.substr(k, end - k)));
          k = end + 1;
        }
      }
      i = j + 1;
      continue;
    }
    // The lead byte tells the length, and the mask keeps its data bits. E2 96 88 has length 3 and
    // mask 0F: 2, 16 and 08 in hex, joined six bits at a time, make U+2588.
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    char32_t c = length == 1 ? b : b & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    characters.push_back(c);
    i += length;
  }
}

TEST(TermRenderer, ConsoleAndAsciiTerminalsGetOnlyWhatTheyCanShow) {
  struct Case {
    GlyphSet glyphs;
    ColourDepth depth;
    std::u32string allowed;  // beyond printable ASCII
    std::int64_t yellowCode, redCode, blackCode;
  };
  // The codes are those expected for palette indices 14, 12 and 0. With sixteen colours the two
  // bright ones are numbers 11 and 9 of the terminal's own set, whose actual shades the program
  // does not choose.
  const Case cases[] = {
      {GlyphSet::halfBlocks, ColourDepth::basic16, U"\u2580\u2584\u2588\u258C\u2590", basic + 11, basic + 9, basic},
      {GlyphSet::ascii, ColourDepth::xterm256, U"", indexed + 227, indexed + 203, indexed + 16},
      {GlyphSet::ascii, ColourDepth::basic16, U"", basic + 11, basic + 9, basic},
  };
  const std::string_view caption = "Bolts from the blue, too";
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.glyphs) * 10 + static_cast<int>(c.depth));
    auto d = blankDisplay();
    drawSplash(*d);
    drawBolt(*d, 300, 200);
    TermRenderer r;
    r.setSize(100, 30);
    r.setGlyphs(c.glyphs);
    r.setColourDepth(c.depth);
    Screen s(100, 30);
    std::string bytes = r.frame(*d);
    s.apply(bytes);
    EXPECT_EQ(findText(s, trimmed(splashLines[5]), c.yellowCode, c.blackCode).column, 10 + 17);
    fillRect(*d, 0, 0, screenWidth, screenHeight, 0);
    drawBolt(*d, 120, 300);
    putText(*d, 12, 28, caption, 12);
    const std::string next = r.frame(*d);
    s.apply(next);
    // Both frames are scanned together, so characters and colours written for a change are held to
    // the same limits.
    bytes += next;
    ASSERT_TRUE(s.errors().empty()) << s.errors().front();
    EXPECT_EQ(findText(s, caption, c.redCode, c.blackCode).column, 10 + 27);

    std::vector<char32_t> characters;
    std::vector<int> sgr;
    scan(bytes, characters, sgr);
    for (const char32_t ch : characters) {
      EXPECT_TRUE((ch >= 32 && ch < 127) || c.allowed.find(ch) != std::u32string::npos) << static_cast<int>(ch);
    }
    if (c.depth == ColourDepth::basic16) {
      // Besides 0 and 22 only the codes of the eight colours and their bright forms may occur, for
      // ink and for ground. 38 and 48, which begin the indexed and true-colour forms, would fail.
      for (const int p : sgr) {
        EXPECT_TRUE(p == 0 || p == 22 || (p >= 30 && p <= 37) || (p >= 40 && p <= 47) || (p >= 90 && p <= 97) ||
                    (p >= 100 && p <= 107))
            << p;
      }
      EXPECT_FALSE(s.sawIndexed());
      EXPECT_FALSE(s.sawTrueColour());
    }
    // The bolt in yellow where it is: the cells of its middle solid (a full
    // glyph, or a space on yellow), the rest of the screen black.
    int solid = 0;
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 100; ++x) {
        const ScreenCell& cell = s.at(x, y);
        const bool filled = (cell.ch == U'#' || cell.ch == U'\u2588') ? cell.fg == c.yellowCode
                                                                      : cell.ch == U' ' && cell.bg == c.yellowCode;
        // Turns a cell back into picture pixels: the area starts at column 10 and a cell is 8x16
        // pixels, so cell 25,19 begins at pixel 120,304, inside the bolt drawn at 120,300.
        const int px = (x - 10) * 8, py = y * 16;
        if (filled) {
          ++solid;
          EXPECT_TRUE(px >= 120 && px < 210 && py >= 300 && py < 431) << x << "," << y;
        }
        // Without bright backgrounds nothing but black stands behind.
        if (c.depth == ColourDepth::basic16 && cell.ch != U' ') {
          EXPECT_EQ(cell.bg, basic + 0) << x << "," << y;
        }
      }
    }
    EXPECT_GT(solid, 20);
  }
}

TEST(TermRenderer, AGlyphsTraceInTheCellBeforeGoesWithIt) {
  // At 100x30 a cell is one text cell, its quadrants 4x8 pixels: pixel
  // column 200 is terminal column 35.
  auto d = blankDisplay();
  TermRenderer r;
  r.setSize(100, 30);
  Screen s(100, 30);
  s.apply(r.frame(*d));
  struct Case {
    int x;  // pixel column of the quadrant
    int mask;
    bool cellBefore;  // its ink reaches the left edge
  };
  // A full cell is a space on its colour, a glyph only when the pen has
  // its colour already (from a quadrant drawn just before it, at column 33).
  for (const Case c : {Case{200, 1, true}, {204, 2, false}, {200, 15, false}, {200, 15, true}}) {
    if (c.mask == 15) {
      fillRect(*d, c.x, 160, 8, 16, 14);
      // Pixel column 184 is the left half of terminal column 33. Column 34 stays empty, so it lies
      // between the two drawn cells without a pixel of its own.
      if (c.cellBefore) fillRect(*d, 184, 160, 4, 8, 14);
    } else {
      // Eight rows from 160 are the upper half of terminal row 10. From 200 they fill the upper
      // left quadrant, mask 1, and from 204 the upper right, mask 2.
      fillRect(*d, c.x, 160, 4, 8, 14);
    }
    s.apply(r.frame(*d));
    const ScreenCell& drawn = s.at(35, 10);
    if (c.mask == 15) {
      ASSERT_EQ(drawn.ch, c.cellBefore ? U'\u2588' : U' ');
    } else {
      ASSERT_EQ(quadrantsOf(drawn.ch), c.mask);
    }
    fillRect(*d, 0, 0, screenWidth, screenHeight, 0);
    s.apply(r.frame(*d));
    ASSERT_TRUE(s.errors().empty()) << s.errors().front();
    EXPECT_TRUE(s.written(35, 10));
    // No pixel of column 34 was drawn or wiped, so it is written again only to remove ink that the
    // glyph in column 35 may have left across the border.
    EXPECT_EQ(s.written(34, 10), c.cellBefore) << c.mask;
    EXPECT_FALSE(s.written(36, 10));
    EXPECT_EQ(s.at(34, 10).ch, U' ');
    EXPECT_EQ(s.at(34, 10).bg, blackColour);
  }
}

TEST(TerminalStyle, FromTheEnvironment) {
  struct Case {
    const char *term, *colorTerm, *codeset;
    TerminalStyle style;
  };
  // A linux terminal keeps its sixteen colours even when COLORTERM promises more, and a character
  // set other than UTF-8 leads to ASCII glyphs on any terminal in the table. Plain xterm counts as
  // having 256 colours.
  const Case cases[] = {
      {"xterm-256color", "", "UTF-8", {GlyphSet::quadrants, ColourDepth::xterm256}},
      {"xterm-256color", "truecolor", "UTF-8", {GlyphSet::quadrants, ColourDepth::trueColour}},
      {"tmux-256color", "24bit", "UTF-8", {GlyphSet::quadrants, ColourDepth::trueColour}},
      {"linux", "", "UTF-8", {GlyphSet::halfBlocks, ColourDepth::basic16}},
      {"linux", "truecolor", "UTF-8", {GlyphSet::halfBlocks, ColourDepth::basic16}},
      {"linux", "", "ANSI_X3.4-1968", {GlyphSet::ascii, ColourDepth::basic16}},
      {"xterm", "", "ANSI_X3.4-1968", {GlyphSet::ascii, ColourDepth::xterm256}},
      {"xterm", "", "ISO-8859-1", {GlyphSet::ascii, ColourDepth::xterm256}},
      {"rxvt-16color", "", "UTF-8", {GlyphSet::quadrants, ColourDepth::basic16}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(styleFor(c.term, c.colorTerm, c.codeset), c.style) << c.term << " " << c.codeset;
}

TEST(TerminalStyle, TheLocalesCharacterSetLeavesTheProcessLocaleAlone) {
  const char* saved = std::getenv("LC_ALL");
  // Copied into a string, since the text behind the returned pointer may change with a later
  // setlocale call.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  for (const auto& [locale, codeset] : {std::pair{"C", "ANSI_X3.4-1968"}, {"C.UTF-8", "UTF-8"}}) {
    // LC_ALL overrides LANG and the other LC_ variables, so the result does not depend on how the
    // test's own environment sets those.
    setenv("LC_ALL", locale, 1);
    EXPECT_EQ(localeCodeset(), codeset) << locale;
    EXPECT_EQ(std::string(std::setlocale(LC_CTYPE, nullptr)), before) << locale;
  }
  // A variable that was unset is unset again, not left empty, so later tests find the environment
  // as it was.
  if (saved) {
    setenv("LC_ALL", saved, 1);
  } else {
    unsetenv("LC_ALL");
  }
}

TEST(TermRenderer, TinyTerminalsGetANoticeOrNothing) {
  auto d = blankDisplay();
  drawSplash(*d);
  // Each size with the rows the notice must show: in whole words, the longest
  // notice that fits on one row or else wrapped, each row centred, the rows
  // centred.
  struct Case {
    int columns, rows;
    std::vector<std::string> want;
  };
  // The shortest notice has 9 characters. At 8x3 it does not fit on one row, so a longer one is
  // wrapped with a word to each row; 8x1 has no rows for that and stays blank. Seven columns
  // cannot hold the 8 letters of Terminal, which leaves the two short words, and four columns
  // cannot hold even small.
  const std::vector<Case> cases = {
      {0, 0, {}},
      {1, 1, {}},
      {10, 3, {"Too small"}},
      {15, 6, {"Too small"}},
      {19, 7, {"Terminal too small"}},
      {19, 30, {"Terminal too small"}},
      {200, 7, {"Voltwing needs a larger terminal"}},
      {32, 7, {"Voltwing needs a larger terminal"}},
      {12, 2, {"Too small"}},
      {9, 1, {"Too small"}},
      {8, 1, {}},
      {8, 3, {"Terminal", "too", "small"}},
      {7, 2, {"Too", "small"}},
      {4, 2, {}},
      {0, 50, {}},
      {50, 0, {}},
      {-3, -8, {}},
      {1, 100, {}},
  };
  for (const Case& k : cases) {
    const int columns = k.columns, rows = k.rows;
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    TermRenderer r;
    r.setSize(columns, rows);
    EXPECT_TRUE(r.tooSmall());
    const std::string first = r.frame(*d);
    // Negative sizes count as 0. With no cells there must be no bytes at all, and no Screen is
    // built.
    const int c = std::max(columns, 0), h = std::max(rows, 0);
    if (c == 0 || h == 0) {
      EXPECT_EQ(first, "");
      continue;
    }
    Screen s(c, h);
    s.apply(first);
    ASSERT_TRUE(s.errors().empty()) << s.errors().front();
    std::vector<std::string> shown;
    int top = -1;
    for (int y = 0; y < h; ++y) {
      std::string line;
      // start is the first inked column and end one past the last, so the spaces between words
      // stay in the line while the margins drop out.
      int start = -1, end = -1;
      for (int x = 0; x < c; ++x) {
        if (s.at(x, y).ch == U' ') continue;
        if (start < 0) start = x;
        end = x + 1;
      }
      if (start < 0) continue;
      for (int x = start; x < end; ++x) line += static_cast<char>(s.at(x, y).ch);
      if (top < 0) top = y;
      // Blank rows are skipped above, so this fails when one lies between two rows of the notice.
      EXPECT_EQ(y, top + static_cast<int>(shown.size())) << "the rows follow each other";
      // The halves round down: 9 characters in 15 columns start at column 3, and in 10 columns at
      // column 0.
      EXPECT_EQ(start, (c - static_cast<int>(line.size())) / 2) << line;
      shown.push_back(line);
    }
    EXPECT_EQ(shown, k.want);
    if (!shown.empty()) {
      EXPECT_EQ(top, (h - static_cast<int>(shown.size())) / 2);
    }
    // Nothing more until the size changes.
    drawBolt(*d, 100, 100);
    // The generation has risen, but the notice does not depend on the picture, so there is nothing
    // to write.
    EXPECT_EQ(r.frame(*d), "");
  }
}

}  // namespace
}  // namespace vw::terminal
