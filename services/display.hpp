#pragma once
// The display: one 640x480 surface of 16 colours with an 80x30 grid of 8x16
// character cells over it, the text cursor, the foreground colour and the
// graphics pen.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/platform.hpp"

namespace vw {

constexpr int textColumns = 80;
constexpr int textRows = 30;
constexpr int cellWidth = 8;
constexpr int cellHeight = 16;

// An optional argument: an omitted one leaves its setting unchanged.
using Arg = std::optional<int>;
constexpr std::nullopt_t omitted = std::nullopt;

struct DisplayState {
  std::array<std::uint8_t, screenWidth * screenHeight> surface{};
  std::array<Rgb6, 16> palette{};
  bool graphics = false;  // mode 12 in force
  bool used = false;      // the end must give the text mode back
  int cursorRow = 1;      // 1-30
  int cursorColumn = 1;   // 1-81
  int cursorVisible = 0;
  int foreground = 7;
  int penX = 0, penY = 0;
  // Raised by every change of the picture, so that a platform shows only
  // what changed.
  std::uint64_t generation = 0;
};

DisplayState& displayState();
void resetDisplay();

void setScreenMode(Arg mode);
void setForeground(Arg colour, Arg second = omitted);
void clearScreen();
void locateCursor(Arg row, Arg column, Arg visibility);
void printLine(std::string_view text);

// Text output without the line end, and the line end alone, for the run-time's
// own messages; they do nothing while the display is in text mode.
void printText(std::string_view text);
void newLine();

// Tells a recorder which caption slot went where.
void noteCaptionShown(int slot, int column, std::string_view text);

// The text mode of the start, at the end of the run.
void leaveGraphics();

// Pixel access for the drawing operations.
inline std::uint8_t& pixelAt(int x, int y) {
  return displayState().surface[static_cast<std::size_t>(y) * screenWidth + static_cast<std::size_t>(x)];
}
inline bool onScreen(int x, int y) { return x >= 0 && x < screenWidth && y >= 0 && y < screenHeight; }
inline void pictureChanged() { ++displayState().generation; }

// The 8x16 glyph of a printable character 32-126 (others give a blank).
const std::uint8_t* glyphOf(unsigned char c);

}  // namespace vw
