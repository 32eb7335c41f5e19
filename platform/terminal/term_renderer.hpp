#pragma once
// The 640x480 picture as terminal output: the bytes that bring a terminal of
// any size from what it shows to the current picture.
//
// Layout: the picture keeps its 4:3 shape on cells about twice as tall as
// wide: the largest area of W x H cells with W = 8/3 H that fits, centred;
// the cells around it are black.
//
// Drawings: each cell shows 2x2 sub-pixels with the Unicode quadrant blocks
// (U+2580-U+259F, in nearly every terminal font), the foreground colour on
// the set quadrants and the background on the others; a cell of one colour
// is a space on it, or a full block when the pen already holds that colour
// (so a bolt's inside needs no colour change). A sub-pixel shows the most
// frequent ink (palette index other than 0) among the pixels it covers when
// that ink fills at least half of it. Less ink, down to half as many pixels
// as the sub-pixel's shorter side (what a one-pixel line crossing it
// leaves), shows too, unless a 4-neighbour sub-pixel is at least three
// quarters filled with the same ink: then it is only the edge of a filled
// shape, which keeps its true outline. So thin lines never vanish and a bolt
// keeps its notches.
// A cell whose sub-pixels hold more than two colours keeps its two most
// frequent and gives the others the nearer of the two.
//
// Text: on a terminal of at least 80x30 cells, a text cell whose 8x16 pixels
// are exactly the glyph of a character 33-126 in one colour on colour 0 shows
// as that character, on black, in the terminal cell that holds the text
// cell's centre; the other pixels of the text cell count as black for the
// cells around.
//
// Colours: 24-bit SGR codes, or the nearest of the xterm colours 16-255
// (which, unlike 0-15, no colour scheme changes).
//
// Output: only the cells that differ from the last frame; cursor moves only
// where the next cell is not the one after the last written; colour codes
// only when they change; attributes reset at the end. A cell after the last
// column is always on another row and placed anew: nothing relies on line
// wrap (enterSequence turns it off as well).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/display.hpp"

namespace vw::terminal {

// The nearest (by squared RGB distance) of the xterm colours 16-255: the
// 6x6x6 cube of levels 0, 95, 135, 175, 215, 255 and the 24 greys 8-238.
int nearestXtermColour(std::uint8_t r, std::uint8_t g, std::uint8_t b);

class TermRenderer {
 public:
  // Below this a short notice is shown instead of the picture.
  static constexpr int minColumns = 20;
  static constexpr int minRows = 8;
  // A larger size is taken as this one, for bounded memory.
  static constexpr int maxColumns = 2000;
  static constexpr int maxRows = 1000;

  struct Area {
    int left = 0, top = 0, width = 0, height = 0;  // cells, 0-based
  };

  TermRenderer();

  // Terminal size in cells; the next frame redraws everything.
  void setSize(int columns, int rows);
  // 24-bit colour (true) or the 256-colour palette; the next frame redraws.
  void setTrueColor(bool on);
  // The terminal may show anything now (after a resume, say): redraw all.
  void invalidate() { valid_ = false; }

  // The bytes that bring the terminal to `display`; empty when nothing changed.
  std::string frame(const DisplayState& display);

  Area pictureArea() const { return area_; }
  bool tooSmall() const { return columns_ < minColumns || rows_ < minRows; }
  bool showsText() const { return columns_ >= textColumns && rows_ >= textRows; }

  // For the platform: the alternate screen, no cursor, no line wrap; and back.
  static std::string_view enterSequence();
  static std::string_view leaveSequence();

  struct Cell {
    char32_t ch = 0;  // 0: unknown, never matches
    std::uint32_t fg = 0, bg = 0;  // 0xRRGGBB; a space has fg 0
    bool operator==(const Cell&) const = default;
  };

 private:
  struct Span {
    int first = 0, last = -1;
  };

  void layout();
  std::string notice() const;
  bool findChangedBlocks(const DisplayState& display, bool all);
  void updateBlock(const DisplayState& display, int bx, int by);
  void measureSubPixel(int sx, int sy);
  int subPixelColour(int sx, int sy) const;
  Cell pictureCell(int cx, int cy) const;

  int columns_ = 0, rows_ = 0;
  bool trueColor_ = true;
  bool valid_ = false;
  Area area_;

  // Pixel spans of the sub-pixel columns and rows, and the cells that touch
  // each 8x16 block.
  std::vector<int> subX0_, subX1_, subY0_, subY1_;
  std::array<Span, textColumns> blockColumnCells_{};
  std::array<Span, textRows> blockRowCells_{};
  // Per picture cell: the text block whose character it shows, or -1.
  std::vector<int> textBlockOfCell_;
  std::vector<int> textCellOfBlock_;

  // The picture as last seen, and as drawn with blocks: text shown as
  // characters taken out.
  std::vector<std::uint8_t> seen_, work_;
  std::array<Rgb6, 16> palette_{};
  std::array<std::uint32_t, 16> rgb_{};
  std::uint64_t generation_ = 0;
  std::array<char, textColumns * textRows> blockChar_{};  // 0: not a character
  std::array<std::uint8_t, textColumns * textRows> blockInk_{};
  std::array<bool, textColumns * textRows> blockChanged_{};
  // Per sub-pixel: its most frequent ink and how much of it it holds.
  std::vector<std::uint8_t> subInk_, subLevel_;
  // Per picture cell: touched by a change; to be drawn again.
  std::vector<std::uint8_t> cellChanged_, cellRedraw_;

  // What the terminal shows, all cells.
  std::vector<Cell> shown_;
};

}  // namespace vw::terminal
