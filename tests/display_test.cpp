/*
 * Checks the screen services by driving them and then reading back the state they share: pixels,
 * palette, cursor, pen and foreground colour. Most tests call enterGraphics() first, change that
 * state through calls such as locateCursor and printLine, and compare displayState() and pixelAt()
 * with exact values. Rows and columns count from 1 and pixels from 0, so a cell's left edge is
 * (column - 1) * cellWidth. One test instead runs the whole saver on a platform that refuses
 * graphics, and the last checks the font data by itself.
 */
#include "services/display.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support.hpp"

namespace vw::test {
namespace {

class DisplayTest : public ServiceTest {};

TEST_F(DisplayTest, ModeTwelveGivesTheStandardState) {
  enterGraphics();
  const auto& d = displayState();
  EXPECT_TRUE(d.graphics);
  EXPECT_EQ(d.cursorRow, 1);
  EXPECT_EQ(d.cursorColumn, 1);
  EXPECT_EQ(d.foreground, 15);
  EXPECT_EQ(d.penX, 320);
  EXPECT_EQ(d.penY, 240);
  EXPECT_EQ(countColour(0), screenWidth * screenHeight);
  struct Entry {
    int index, r, g, b;
  };
  // Components run from 0 to 63, not to 255. Colour 6 is brown, with green at 21 instead of 42.
  // The first element names its type so that the braced list can be deduced; the others convert to
  // it.
  for (Entry e : {Entry{0, 0, 0, 0},
                  {1, 0, 0, 42},
                  {6, 42, 21, 0},
                  {7, 42, 42, 42},
                  {8, 21, 21, 21},
                  {9, 21, 21, 63},
                  {12, 63, 21, 21},
                  {14, 63, 63, 21},
                  {15, 63, 63, 63}}) {
    SCOPED_TRACE(e.index);
    EXPECT_EQ(d.palette[e.index].r, e.r);
    EXPECT_EQ(d.palette[e.index].g, e.g);
    EXPECT_EQ(d.palette[e.index].b, e.b);
  }
}

TEST_F(DisplayTest, SecondModeTwelveChangesNothing) {
  enterGraphics();
  setForeground(14);
  printLine("hello");
  // y = 400 lies in row 26 (400 / 16 = 25, counted from 0), far from the text, so a second mode
  // set that cleared the screen would show in the comparison.
  pixelAt(5, 400) = 3;
  const auto before = displayState().surface;
  setScreenMode(12);
  EXPECT_EQ(displayState().surface, before);
  EXPECT_EQ(displayState().cursorRow, 2);
  EXPECT_EQ(displayState().foreground, 14);
}

TEST_F(DisplayTest, IllegalArgumentsAreRefused) {
  enterGraphics();
  struct Case {
    const char* what;
    std::function<void()> call;
    bool fails;
  };
  // Limits come in pairs: colour 15 passes and 16 fails, column 80 passes and 81 fails. An omitted
  // argument is accepted where 0 or -3 is refused, so it must stay distinct from both.
  const Case cases[] = {
      {"mode 13", [] { setScreenMode(13); }, true},
      {"mode 256", [] { setScreenMode(256); }, true},
      {"mode omitted", [] { setScreenMode(omitted); }, false},
      {"colour 15", [] { setForeground(15); }, false},
      {"colour 16", [] { setForeground(16); }, true},
      {"colour -1", [] { setForeground(-1); }, true},
      {"second colour", [] { setForeground(14, 1); }, true},
      {"row 12 column 0", [] { locateCursor(12, 0, 0); }, true},
      {"row 30 column 80", [] { locateCursor(30, 80, 0); }, false},
      {"row 0", [] { locateCursor(0, 5, 0); }, true},
      {"row 31", [] { locateCursor(31, 5, 0); }, true},
      {"column 81", [] { locateCursor(5, 81, 0); }, true},
      {"visibility 2", [] { locateCursor(5, 5, 2); }, true},
      {"negative column", [] { locateCursor(5, -3, 0); }, true},
      {"column omitted", [] { locateCursor(5, omitted, omitted); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetRuntime();
    // An accepted call must give an empty error text, so one comparison covers both outcomes.
    EXPECT_EQ(errorFrom(c.call), c.fails ? "Illegal function call" : "");
  }
}

TEST_F(DisplayTest, ModeTwelveWithoutADisplayIsAnError) {
  // A machine whose display cannot take the mode.
  struct Refusing final : Platform {
    // This refusal is what the test turns on; the other overrides only do nothing or return fixed
    // values.
    bool openGraphics() override { return false; }
    void closeGraphics() override {}
    void setTimerPeriod(std::uint32_t) override {}
    void setToneDivisor(std::uint16_t) override {}
    void setSpeaker(bool) override {}
    void idle() override {}
    TimeOfDay timeOfDay() override { return {}; }
    bool stdinIsConsole() override { return false; }
    bool stdoutIsConsole() override { return false; }
    int readStdinByte() override { return -1; }
    // Copied into a string, because the view need not outlive the call.
    void writeError(std::string_view l) override { lines.emplace_back(l); }
    std::vector<std::string> lines;
  } refusing;
  EXPECT_EQ(runSaver(refusing, noRunLog()), 1);
  // Stops here on a wrong count, since the next line indexes the first entry.
  ASSERT_EQ(refusing.lines.size(), 1u);
  EXPECT_EQ(refusing.lines[0], "Illegal function call in showSplash step 1");
}

TEST_F(DisplayTest, LocateKeepsOmittedValues) {
  enterGraphics();
  locateCursor(7, 9, 1);
  locateCursor(omitted, 3, omitted);
  EXPECT_EQ(displayState().cursorRow, 7);
  EXPECT_EQ(displayState().cursorColumn, 3);
  EXPECT_EQ(displayState().cursorVisible, 1);
}

TEST_F(DisplayTest, PrintLineWrapsAndEndsLines) {
  enterGraphics();
  struct Case {
    int row, column;
    std::size_t length;
    int firstRow, firstColumn;  // where the first character went
    int endRow, endColumn;      // the cursor afterwards
  };
  // From column 75 six cells remain (75 to 80), so 6 characters fit and 10 move to row 4. The 85
  // characters fill row 2, put 5 on row 3 and leave the cursor on row 4.
  const Case cases[] = {
      {5, 1, 0, 0, 0, 6, 1},    // empty text: only the line end
      {1, 1, 80, 1, 1, 2, 1},   // a full row, no empty row after it
      {3, 75, 10, 4, 1, 5, 1},  // does not fit: starts on the next row
      {3, 75, 6, 3, 75, 4, 1},  // fits exactly
      {2, 1, 85, 2, 1, 4, 1},   // longer than a row: wraps at column 81
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column << " len " << c.length);
    // Without this, ink from the previous case would be counted too.
    clearScreen();
    setForeground(14);
    locateCursor(c.row, c.column, omitted);
    printLine(std::string(c.length, 'H'));
    EXPECT_EQ(displayState().cursorRow, c.endRow);
    EXPECT_EQ(displayState().cursorColumn, c.endColumn);
    if (c.length > 0) {
      // 'H' has ink in its first pixel column on its middle rows.
      const int x = (c.firstColumn - 1) * cellWidth, y = (c.firstRow - 1) * cellHeight;
      int ink = 0;
      for (int dy = 0; dy < cellHeight; ++dy)
        for (int dx = 0; dx < cellWidth; ++dx) ink += pixelAt(x + dx, y + dy) == 14;
      EXPECT_GT(ink, 0);
    } else {
      EXPECT_EQ(countColour(14), 0);
    }
  }
}

TEST_F(DisplayTest, PrintingOnRow29ScrollsTheTextAreaOnly) {
  enterGraphics();
  setForeground(14);
  // A marker line inside row 30 (y 464 to 479), which scrolling must leave alone.
  for (int x = 0; x < screenWidth; ++x) pixelAt(x, 470) = 5;  // row 30
  locateCursor(29, 1, omitted);
  printLine("scrolled");
  EXPECT_EQ(displayState().cursorRow, 29);
  EXPECT_EQ(displayState().cursorColumn, 1);
  int row28Ink = 0, row29Ink = 0;
  // The eight letters of "scrolled" are 64 pixels wide and must have moved up to y 432 to 447.
  for (int y = 27 * 16; y < 28 * 16; ++y)
    for (int x = 0; x < 64; ++x) row28Ink += pixelAt(x, y) == 14;
  for (int y = 28 * 16; y < 29 * 16; ++y)
    for (int x = 0; x < screenWidth; ++x) row29Ink += pixelAt(x, y) != 0;
  EXPECT_GT(row28Ink, 0);
  EXPECT_EQ(row29Ink, 0);
  for (int x = 0; x < screenWidth; ++x) ASSERT_EQ(pixelAt(x, 470), 5);
}

TEST_F(DisplayTest, TextReplacesADrawingInsideItsCells) {
  enterGraphics();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) pixelAt(x, y) = 14;
  setForeground(12);
  printLine("AB");
  // The cells of A and B hold only glyph ink (12) and background (0); the
  // third cell keeps the drawing.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) ASSERT_TRUE(pixelAt(x, y) == 12 || pixelAt(x, y) == 0);
    for (int x = 16; x < 24; ++x) ASSERT_EQ(pixelAt(x, y), 14);
  }
  // The glyph is the font's: compare the A cell bit by bit.
  const std::uint8_t* a = glyphOf('A');
  // Each glyph row is one byte with the leftmost pixel in the top bit: x = 0 tests 0x80, x = 7
  // tests 0x01.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(pixelAt(x, y) == 12, (a[y] & (0x80 >> x)) != 0);
}

TEST_F(DisplayTest, ClearScreenKeepsColoursAndMovesCursorAndPen) {
  enterGraphics();
  setForeground(9);
  printLine("x");
  // Moved off centre first, so that finding 320 again proves the reset.
  displayState().penX = 3;
  clearScreen();
  EXPECT_EQ(countColour(0), screenWidth * screenHeight);
  EXPECT_EQ(displayState().foreground, 9);
  EXPECT_EQ(displayState().cursorRow, 1);
  EXPECT_EQ(displayState().penX, 320);
  EXPECT_EQ(displayState().penY, 240);
}

TEST(FontTest, PrintableGlyphsHaveInkAndSpaceIsBlank) {
  // Printable ASCII without the space (32), which must be blank and is checked below.
  for (int c = 33; c <= 126; ++c) {
    const std::uint8_t* g = glyphOf(static_cast<unsigned char>(c));
    int bits = 0;
    for (int r = 0; r < 16; ++r) bits += __builtin_popcount(g[r]);
    EXPECT_GT(bits, 0) << c;
  }
  for (int r = 0; r < 16; ++r) EXPECT_EQ(glyphOf(' ')[r], 0);
  // Distinct letters have distinct glyphs.
  EXPECT_NE(std::memcmp(glyphOf('O'), glyphOf('Q'), 16), 0);
}

}  // namespace
}  // namespace vw::test
