/*
 * Shows one caption per call, centred around column 40 in one of two alternating colours, and
 * holds it until six ticks have been counted. The slot and the colour toggle live in the saver
 * state, so each call goes on from the last. The number, lengths and characters of the texts are
 * checked at compile time.
 */
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "logic/saver.hpp"
#include "services/arithmetic.hpp"
#include "services/check_points.hpp"
#include "services/display.hpp"
#include "services/random.hpp"
#include "services/runtime.hpp"
#include "services/timer.hpp"

namespace vw {

namespace {
constexpr std::string_view captionTexts[] = {
#include "captions.inc"
};
static_assert(std::size(captionTexts) == 22, "captions.txt holds 22 captions, one a line");

// captionTable: 24 slots over 22 texts; slot 23 shows text 7 again, 24 text 8.
constexpr std::array<int, captionSlots> captionTable = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                        13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 7,  8};

// The layout of each slot rests on these lengths.
constexpr std::array<std::size_t, 22> captionLengths = {24, 33, 29, 27, 48, 31, 26, 15, 22, 25, 24,
                                                        39, 29, 24, 29, 25, 42, 25, 27, 22, 21, 28};
constexpr bool lengthsMatch() {
  for (std::size_t i = 0; i < captionLengths.size(); ++i)
    if (captionTexts[i].size() != captionLengths[i]) return false;
  return true;
}
static_assert(lengthsMatch(), "a caption in captions.txt has the wrong length");

constexpr bool printable() {
  for (std::string_view t : captionTexts)
    for (char c : t)
      if (c < 32 || c > 126) return false;
  return true;
}
static_assert(printable(), "captions are printable ASCII");
}  // namespace

// Slots and table entries both count from 1, hence the two subtractions: slot 23 reads table index
// 22, which holds 7, and so text index 6. A slot outside 1-24 would index past the table.
std::string_view captionOfSlot(int slot) { return captionTexts[captionTable[static_cast<std::size_t>(slot - 1)] - 1]; }

void showNextCaption() {
  auto& s = saver();
  line("showNextCaption step 1");
  clearScreen();
  line("showNextCaption step 2");
  s.captionSlot = checkedAdd(s.captionSlot, 1);
  line("showNextCaption step 3");
  s.captionText = captionOfSlot(s.captionSlot);
  // Kept for the note below, because the wrap after slot 24 sets captionSlot to 0 before the note
  // is made.
  const int shownSlot = s.captionSlot;
  step();
  if (s.captionSlot == 24) {
    step();
    s.captionSlot = 0;
  }
  line("showNextCaption step 4");
  // The toggle goes 0 to 1 for colour 12, then 1 to 2, which is put back to 0, for colour 9.
  s.colourToggle = checkedAdd(s.colourToggle, 1);
  step();
  if (s.colourToggle == 1) {
    step();
    setForeground(12);
  } else {
    step();
    s.colourToggle = 0;
    step();
    setForeground(9);
  }
  line("showNextCaption step 5");
  s.captionLength = static_cast<std::int16_t>(s.captionText.size());
  line("showNextCaption step 6");
  // Slot 1 has 24 characters, so half is 12 and the column 28; the longest text, 48, starts at
  // column 16. Odd lengths give a half, such as 16.5 for 33, which roundToInt settles.
  s.halfLength = roundToInt(static_cast<float>(s.captionLength) / 2.0f);
  line("showNextCaption step 7");
  s.captionColumn = checkedSubtract(40, s.halfLength);
  line("showNextCaption step 8");
  locateCursor(12, s.captionColumn, 0);
  line("showNextCaption step 9");
  printLine(s.captionText);
  noteCaptionShown(shownSlot, s.captionColumn, s.captionText);
  line("showNextCaption step 10");
  holdSixTicks();
  line("showNextCaption step 11");
  // Back to the colour that the bolt's fill command names as its border, before the next bolt is
  // drawn.
  setForeground(14);
}

}  // namespace vw
