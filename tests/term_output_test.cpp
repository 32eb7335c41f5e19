// From cells to bytes, on its own: what is written for a change of cells,
// against what the terminal already shows.
#include "platform/terminal/term_output.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vw::terminal {
namespace {

constexpr std::uint32_t yellow = 0xFFFF55, red = 0xAA0000, black = 0x000000;

// A terminal of 10x4 cells whose wanted cells are given by a map; unlisted
// cells are black spaces.
struct Fixture {
  TermOutput output;
  std::map<std::pair<int, int>, Cell> cells;
  std::vector<std::uint8_t> wanted = std::vector<std::uint8_t>(40, 0);
  Fixture() { output.resize(10, 4); }
  Cell at(int x, int y) const {
    const auto i = cells.find({x, y});
    return i == cells.end() ? Cell{U' ', 0, black} : i->second;
  }
  std::string update(bool all, CellRange range = {0, 3, 0, 9}) {
    std::string out;
    output.update(out, range, all, wanted, ColourDepth::trueColour, true, [this](int x, int y) { return at(x, y); });
    return out;
  }
  void want(int x, int y) { wanted[static_cast<std::size_t>(y * 10 + x)] = 1; }
};

TEST(TermOutput, OnlyWhatDiffersIsWritten) {
  Fixture f;
  f.cells[{2, 1}] = {fullBlock, yellow, black};
  const std::string first = f.update(true);
  EXPECT_NE(first.find("\u2588"), std::string::npos);
  // The same cells again: nothing to write, marked or not.
  EXPECT_EQ(f.update(true), "");
  f.want(2, 1);
  EXPECT_EQ(f.update(false), "");
  // Marks are taken: a change not marked is not seen.
  f.cells[{5, 2}] = {fullBlock, red, black};
  EXPECT_EQ(f.update(false), "");
  f.want(5, 2);
  EXPECT_EQ(f.update(false), "\x1b[3;6H\x1b[38;2;170;0;0;48;2;0;0;0m\u2588\x1b[0m");
}

TEST(TermOutput, TheCursorAndThePenMoveOnlyWhenTheyMust) {
  Fixture f;
  f.update(true);
  // Two cells side by side in one colour: one cursor move, one colour code
  // (each frame starts with the pen unknown: the last ended with a reset).
  f.cells[{3, 0}] = {fullBlock, yellow, black};
  f.cells[{4, 0}] = {fullBlock, yellow, black};
  f.want(3, 0);
  f.want(4, 0);
  EXPECT_EQ(f.update(false), "\x1b[1;4H\x1b[38;2;255;255;85;48;2;0;0;0m\u2588\u2588\x1b[0m");
  // In a frame of its own a cell is placed by its absolute position.
  f.cells[{8, 0}] = {U' ', 0, red};
  f.want(8, 0);
  const std::string out = f.update(false);
  EXPECT_EQ(out, "\x1b[1;9H\x1b[48;2;170;0;0m \x1b[0m");
}

TEST(TermOutput, AGlyphsTraceGoesWithIt) {
  Fixture f;
  // The left half block has ink on its left edge: replaced, the cell before
  // it is written again too.
  f.cells[{3, 2}] = {U'A', yellow, black};
  f.cells[{4, 2}] = {U'\u258C', yellow, black};
  f.update(true);
  f.cells[{4, 2}] = {U' ', 0, black};
  f.want(4, 2);
  const std::string out = f.update(false);
  EXPECT_NE(out.find("A"), std::string::npos) << "the cell before was not written again";
  // A glyph without ink on its left edge leaves no trace.
  f.cells[{7, 2}] = {U'\u2590', yellow, black};
  f.update(true);
  f.cells[{7, 2}] = {U' ', 0, black};
  f.want(7, 2);
  const std::string right = f.update(false);
  EXPECT_EQ(right.find("A"), std::string::npos);
  EXPECT_EQ(right.find("\u2590"), std::string::npos);
}

TEST(TermOutput, ForgettingWritesEverythingAgain) {
  Fixture f;
  f.update(true);
  EXPECT_EQ(f.update(true), "");
  f.output.forget();
  const std::string again = f.update(true);
  // All 40 cells, a row at a time, nothing relying on line wrap.
  int spaces = 0;
  for (char c : again) spaces += c == ' ';
  EXPECT_EQ(spaces, 40);
  EXPECT_NE(again.find("\x1b[4;1H"), std::string::npos) << "the last row is placed anew";
}

}  // namespace
}  // namespace vw::terminal
