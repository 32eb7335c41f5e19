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
// Text: on a terminal of at least 80x24 cells, a text cell whose 8x16 pixels
// are exactly the glyph of a character 33-126 in one colour on colour 0 shows
// as that character, on black; its pixels count as black for the blocks, and
// no block is drawn over it. Each text row that holds characters is a line:
// it keeps its own terminal row, the row holding the middle of its first
// text row, except that rows adjacent in the picture stay adjacent (so the
// lines never spread apart on a tall terminal nor crowd into one row on a
// short one) and separate groups of lines keep a blank row between them,
// moved down, or up from the bottom, as far as needed. A line's characters
// stand side by side from the cell holding its first character, moved left
// only as far as the terminal's width needs; a line alone on its rows with
// about as much room left as right of it (within three text columns) is
// centred text and stays centred on the picture. Smaller terminals show the
// text as blocks, with a notice on the last row that text needs 80x24.
//
// Glyphs: the quadrant blocks; or only the half and full blocks, which the
// Linux console's fonts hold (a cell's sub-pixels then take the nearest
// shape: a lone quadrant its half, three quadrants the full block); or plain
// ASCII where the locale's character set is not UTF-8.
//
// Colours: as the output (platform/terminal/term_output.hpp) writes them;
// with the 16 basic colours a one-coloured cell is a full glyph in its
// colour, since the Linux console has no bright backgrounds.
//
// The cells go to the terminal through TermOutput, which writes only what
// differs from what the terminal shows (enterSequence turns line wrap off).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/picture/layout.hpp"
#include "platform/terminal/term_output.hpp"
#include "services/display.hpp"

namespace vw::terminal {

enum class GlyphSet { quadrants, halfBlocks, ascii };

// The notice of a terminal too small for the picture, as the rows it shows:
// the longest of the notices that fits on one row, else the longest that fits
// in whole words wrapped at spaces; none when not even the shortest does.
std::vector<std::string> noticeLines(int columns, int rows);

class TermRenderer {
 public:
  // Below this a short notice is shown instead of the picture.
  static constexpr int minColumns = 20;
  static constexpr int minRows = 8;
  // From this size on text shows as characters.
  static constexpr int textMinColumns = 80;
  static constexpr int textMinRows = 24;
  // A larger size is taken as this one, for bounded memory.
  static constexpr int maxColumns = 2000;
  static constexpr int maxRows = 1000;

  struct Area {
    int left = 0, top = 0, width = 0, height = 0;  // cells, 0-based
  };

  TermRenderer();

  // Terminal size in cells; the next frame redraws everything.
  void setSize(int columns, int rows);
  // The colour codes and the characters the terminal takes; the next frame
  // redraws.
  void setColourDepth(ColourDepth depth);
  void setTrueColor(bool on) { setColourDepth(on ? ColourDepth::trueColour : ColourDepth::xterm256); }
  void setGlyphs(GlyphSet glyphs);
  // The terminal may show anything now (after a resume, say): redraw all.
  void invalidate() { valid_ = false; }

  // The bytes that bring the terminal to `display`; empty when nothing changed.
  std::string frame(const DisplayState& display);
  // The same for a picture handed over without its generation: `changed`
  // when it may differ from the one drawn before.
  std::string frame(const std::uint8_t* surface, const std::array<Rgb6, 16>& palette, bool changed);
  // The same for a picture handed over with the parts that changed since the
  // one drawn before (`changed`, which may cover more than changed): the
  // renderer then keeps no copy of the picture.
  std::string frame(const std::uint8_t* surface, const std::array<Rgb6, 16>& palette,
                    const std::vector<picture::Region>& changed);

  Area pictureArea() const { return area_; }
  bool tooSmall() const { return columns_ < minColumns || rows_ < minRows; }
  bool showsText() const { return columns_ >= textMinColumns && rows_ >= textMinRows; }

  // For the platform: the alternate screen, no cursor, no line wrap; and back.
  static std::string_view enterSequence();
  static std::string_view leaveSequence();

  using Cell = terminal::Cell;

 private:
  struct Span {
    int first = 0, last = -1;
  };
  // Where a text row's line stands: terminal row and column of its first
  // character block; the blocks first-last (-1: no characters).
  struct LinePlace {
    int line = -1, column = 0, first = -1, last = -1;
    bool operator==(const LinePlace&) const = default;
  };

  void layout();
  std::string notice() const;
  std::string textNotice() const;
  // The steps of a frame.
  std::string render(const std::uint8_t* surface, const std::array<Rgb6, 16>& palette, bool changed,
                     const std::vector<picture::Region>* regions);
  bool takePicture(const std::uint8_t* surface, const std::array<Rgb6, 16>& palette, bool changed, bool full,
                   const std::vector<picture::Region>* regions);
  bool markChangedBlocks(const std::vector<picture::Region>& regions);
  Span measureChangedCells(const std::uint8_t* surface);
  CellRange markCellsToDraw(bool full, bool moved, Span rows);
  bool findChangedBlocks(const std::uint8_t* surface, bool all);
  void updateBlock(const std::uint8_t* surface, int bx, int by);
  void measureSubPixel(const std::uint8_t* surface, int sx, int sy);
  int subPixelColour(int sx, int sy) const;
  Cell pictureCell(int cx, int cy) const;
  Cell styled(int mask, std::uint32_t fg, std::uint32_t bg) const;
  Cell terminalCell(int x, int y) const;
  // The places of the lines for the characters now shown; true when they moved.
  bool placeLines();

  int columns_ = 0, rows_ = 0;
  ColourDepth depth_ = ColourDepth::trueColour;
  GlyphSet glyphs_ = GlyphSet::quadrants;
  bool valid_ = false;
  Area area_;

  // Pixel spans of the sub-pixel columns and rows, and the cells that touch
  // each 8x16 block.
  std::vector<int> subX0_, subX1_, subY0_, subY1_;
  std::array<Span, textColumns> blockColumnCells_{};
  std::array<Span, textRows> blockRowCells_{};
  // The terminal cells that hold the middle of each text row and column.
  std::array<int, textRows> naturalLine_{};
  std::array<int, textColumns> naturalColumn_{};
  std::array<LinePlace, textRows> lines_{};
  // Per terminal cell: the text block whose character it shows, or -1; per
  // block the terminal cell, or -1.
  std::vector<int> textBlockOfCell_;
  std::vector<int> textCellOfBlock_;
  std::vector<int> movedCells_;  // of the last move of the lines

  // The picture as last seen, when it comes without its changed parts (made
  // on the first such frame). The blocks' drawing reads the picture itself,
  // with the blocks shown as characters counted as background.
  std::vector<std::uint8_t> seen_;
  std::array<Rgb6, 16> palette_{};
  std::array<std::uint32_t, 16> rgb_{};
  std::uint64_t generation_ = 0;
  std::array<char, textColumns * textRows> blockChar_{};  // 0: not a character
  std::array<std::uint8_t, textColumns * textRows> blockInk_{};
  std::array<bool, textColumns * textRows> blockChanged_{};
  bool charsChanged_ = false;  // a block became or stopped being a character
  // Per sub-pixel: its most frequent ink and how much of it it holds.
  std::vector<std::uint8_t> subInk_, subLevel_;
  // Per picture cell: touched by a change.
  std::vector<std::uint8_t> cellChanged_;
  // Per terminal cell: to be drawn again.
  std::vector<std::uint8_t> redraw_;

  // What the terminal shows, and the writing of what changed.
  TermOutput output_;
};

}  // namespace vw::terminal
