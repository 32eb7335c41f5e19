#pragma once
// From cells to bytes: what the terminal shows, cell by cell, and the bytes
// that bring it to new cells.
//
// Output: only the cells that differ from what the terminal shows; cursor
// moves only where the next cell is not the one after the last written;
// colour codes only when they change; attributes reset at the end. A cell
// after the last column is always on another row and placed anew: nothing
// relies on line wrap. A block glyph whose ink reaches its cell's left edge
// may have left a trace in the cell before it (xterm with DejaVu Sans Mono
// draws the blocks a fraction of a pixel left of the cell, into the cell
// before when both are drawn in one run); when such a glyph is replaced, the
// cell before is written again too.
//
// Colours: 24-bit SGR codes; or the nearest of the xterm colours 16-255
// (which, unlike 0-15, no colour scheme changes); or the 16 colours of the
// basic SGR codes (30-37, 90-97, 40-47, 100-107).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vw::terminal {

enum class ColourDepth { trueColour, xterm256, basic16 };

// The nearest (by squared RGB distance) of the xterm colours 16-255: the
// 6x6x6 cube of levels 0, 95, 135, 175, 215, 255 and the 24 greys 8-238.
int nearestXtermColour(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The nearest of the 16 basic colours, as their VGA values show them: 0-7
// in SGR order (1 red, 2 green, 4 blue), 8-15 the bright ones.
int nearestBasicColour(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// One channel of a 0xRRGGBB colour, and the squared distance of two colours.
inline int channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }
int colourDistance(std::uint32_t a, std::uint32_t b);

// Quadrant blocks by mask: 1 top left, 2 top right, 4 bottom left, 8 bottom right.
inline constexpr char32_t quadrantGlyphs[16] = {
    U' ',      U'\u2598', U'\u259D', U'\u2580', U'\u2596', U'\u258C', U'\u259E', U'\u259B',
    U'\u2597', U'\u259A', U'\u2590', U'\u259C', U'\u2584', U'\u2599', U'\u259F', U'\u2588',
};
inline constexpr char32_t fullBlock = quadrantGlyphs[15];
// One character cell as the terminal shows it.
struct Cell {
  char32_t ch = 0;               // 0: unknown, never matches
  std::uint32_t fg = 0, bg = 0;  // 0xRRGGBB; a space has fg 0
  bool operator==(const Cell&) const = default;
};

// The terminal's cursor placed at a cell, 0-based.
std::string cursorTo(int x, int y);

// A block of terminal cells, inclusive.
struct CellRange {
  int firstLine = 0, lastLine = -1, firstColumn = 0, lastColumn = -1;
};

// What the terminal shows, and writing what changed.
class TermOutput {
 public:
  // A terminal of this size, showing nothing known.
  void resize(int columns, int rows);
  // Nothing the terminal shows is known any more: every cell asked for is
  // written.
  void forget();
  // Appends to `out` the bytes that bring the cells of `range` to
  // `cellAt(x, y)`: every cell of the range when `all`, else those marked in
  // `wanted` (one entry per terminal cell, cleared as taken). `penFill`: a
  // one-coloured cell may be a full block in the pen's colour.
  void update(std::string& out, CellRange range, bool all, std::vector<std::uint8_t>& wanted, ColourDepth depth,
              bool penFill, const std::function<Cell(int, int)>& cellAt);

 private:
  int columns_ = 0, rows_ = 0;
  std::vector<Cell> shown_;
  // Per terminal cell: the glyph written there has ink on its left edge.
  std::vector<std::uint8_t> inkOnLeft_;
  // One row's new cells and writes.
  std::vector<Cell> rowCells_;
  std::vector<std::uint8_t> rowWrites_;
};

}  // namespace vw::terminal
