/*
 * Keeps one shared state of cursor, pen, colours and a surface holding one colour number per
 * pixel. Text runs from printLine through printText and putCharacter to drawGlyph, which writes
 * into the surface, and pictureChanged is called after the pixels change. Glyphs are drawn and
 * rows scrolled only while graphics is on, though the cursor moves either way. setScreenMode opens
 * the platform's graphics and leaveGraphics closes it.
 */
#include "services/display.hpp"

#include <algorithm>
#include <cstring>

#include "platform/platform.hpp"
#include "services/runtime.hpp"

namespace vw {

namespace {
DisplayState state;

constexpr std::uint8_t font[95][16] = {
#include "font8x16.inc"
};
constexpr std::uint8_t blankGlyph[16] = {};

constexpr int scrollRows = 29;  // row 30 never scrolls

std::array<Rgb6, 16> standardPalette() {
  std::array<Rgb6, 16> p{};
  for (int i = 0; i < 16; ++i) {
    // Bit 8 lifts all three channels by 21 and each colour bit adds 42: entry 12 (8 + 4) becomes
    // red 63, green 21, blue 21.
    const int base = (i & 8) ? 21 : 0;
    auto channel = [&](int bit) { return static_cast<std::uint8_t>(base + ((i & bit) ? 42 : 0)); };
    p[i] = {channel(4), channel(2), channel(1)};
  }
  p[6].g = 21;  // brown, not dark yellow
  return p;
}

// An omitted argument passes, so callers still test for presence before using the value.
bool inByteRange(const Arg& a) { return !a || (*a >= 0 && *a <= 255); }

void homeCursorAndPen() {
  state.cursorRow = 1;
  state.cursorColumn = 1;
  state.penX = screenWidth / 2;
  state.penY = screenHeight / 2;
}

void scrollTextArea() {
  auto* s = state.surface.data();
  const std::size_t rowBytes = static_cast<std::size_t>(screenWidth) * cellHeight;
  // Rows 2 to 29 move up by one; source and destination overlap, hence memmove. Row 29 is then
  // cleared to colour 0.
  std::memmove(s, s + rowBytes, rowBytes * (scrollRows - 1));
  std::memset(s + rowBytes * (scrollRows - 1), 0, rowBytes);
  pictureChanged();
}

void drawGlyph(unsigned char c) {
  const std::uint8_t* g = glyphOf(c);
  const int x0 = (state.cursorColumn - 1) * cellWidth;
  const int y0 = (state.cursorRow - 1) * cellHeight;
  const auto ink = static_cast<std::uint8_t>(state.foreground);
  for (int row = 0; row < cellHeight; ++row) {
    std::uint8_t* p = &pixelAt(x0, y0 + row);
    for (int bit = 0; bit < cellWidth; ++bit) p[bit] = (g[row] & (0x80 >> bit)) ? ink : 0;
  }
}

void putCharacter(unsigned char c) {
  // The wrap waits for the next character, so text that ends exactly in the last column does not
  // start a new row by itself.
  if (state.cursorColumn > textColumns) newLine();
  if (state.graphics) drawGlyph(c);
  ++state.cursorColumn;
}
}  // namespace

DisplayState& displayState() { return state; }

void resetDisplay() {
  state = DisplayState{};
  state.palette = standardPalette();
}

const std::uint8_t* glyphOf(unsigned char c) { return (c >= 32 && c <= 126) ? font[c - 32] : blankGlyph; }

void setScreenMode(Arg mode) {
  state.used = true;
  if (!inByteRange(mode)) raiseError(illegalFunctionCall);
  if (!mode) return;
  if (*mode != 12) raiseError(illegalFunctionCall);
  // Asking for mode 12 again while graphics is on keeps the picture, colour and cursor.
  if (state.graphics) return;
  if (!platform().openGraphics()) raiseError(illegalFunctionCall);
  state.graphics = true;
  state.surface.fill(0);
  state.palette = standardPalette();
  state.foreground = 15;
  state.cursorVisible = 0;
  homeCursorAndPen();
  pictureChanged();
}

void setForeground(Arg colour, Arg second) {
  state.used = true;
  if (second || !inByteRange(colour)) raiseError(illegalFunctionCall);
  if (!colour) return;
  if (*colour > 15) raiseError(illegalFunctionCall);
  state.foreground = *colour;
}

void clearScreen() {
  state.used = true;
  state.surface.fill(0);
  homeCursorAndPen();
  pictureChanged();
}

void locateCursor(Arg row, Arg column, Arg visibility) {
  state.used = true;
  if (!inByteRange(row) || !inByteRange(column) || !inByteRange(visibility)) raiseError(illegalFunctionCall);
  if (row && (*row < 1 || *row > textRows)) raiseError(illegalFunctionCall);
  if (column && (*column < 1 || *column > textColumns)) raiseError(illegalFunctionCall);
  if (visibility && *visibility > 1) raiseError(illegalFunctionCall);
  if (row) state.cursorRow = *row;
  if (column) state.cursorColumn = *column;
  if (visibility) state.cursorVisible = *visibility;
}

void printText(std::string_view text) {
  for (char c : text) putCharacter(static_cast<unsigned char>(c));
  if (!text.empty() && state.graphics) pictureChanged();
}

void newLine() {
  state.cursorColumn = 1;
  // A new line from below row 29 scrolls too and brings the cursor back to row 29.
  if (state.cursorRow >= scrollRows) {
    if (state.graphics) scrollTextArea();
    state.cursorRow = scrollRows;
  } else {
    ++state.cursorRow;
  }
}

void printLine(std::string_view text) {
  state.used = true;
  const int room = textColumns + 1 - state.cursorColumn;
  // Text too long for the rest of the row starts on a fresh one; from column 1 that would only
  // leave a blank row, so it wraps in putCharacter instead.
  if (static_cast<int>(text.size()) > room && state.cursorColumn != 1) newLine();
  printText(text);
  newLine();
}

void noteCaptionShown(int slot, int column, std::string_view text) {
  runLog().noteCaption(slot, state.foreground, column, text);
}

void leaveGraphics() {
  if (!state.used) return;
  // Both flags drop before the platform call, so a repeated call does not close graphics twice.
  state.used = false;
  if (state.graphics) {
    state.graphics = false;
    platform().closeGraphics();
  }
}

}  // namespace vw
