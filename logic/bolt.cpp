/*
 * Reads an outline of seven segments, number by number through a shared cursor, and draws it as
 * lines with a fill. chooseOffset looks for a random offset that keeps the outline within the
 * screen limits, and drawBolt draws it there. The drawing routines do not rewind, so the cursor
 * must stand at the first number when they are called.
 */
#include "logic/saver.hpp"

#include <string_view>

#include "services/arithmetic.hpp"
#include "services/check_points.hpp"
#include "services/graphics.hpp"
#include "services/random.hpp"
#include "services/timer.hpp"

namespace vw {

namespace {
// boltOutline: seven segments x1, y1, x2, y2, each ending where the next begins.
constexpr std::string_view boltOutline[] = {
    " 89,0,38,11,38,11,2,92,2,92,15,89,15,89,0,130",
    " 0,130,65,54,65,54,51,57,51,57,89,0",
};

void readSegment() {
  auto& s = saver();
  readOutline(s.x1);
  readOutline(s.y1);
  readOutline(s.x2);
  readOutline(s.y2);
}

// The two lines that read a segment and move it by the offset, shared by
// placement and drawing (they differ only in where an error report points).
void readMovedSegment(const char* readPlace, const char* movePlace) {
  auto& s = saver();
  line(readPlace);
  readSegment();
  line(movePlace);
  s.x1 += s.offsetX;
  step();
  s.y1 += s.offsetY;
  step();
  s.x2 += s.offsetX;
  step();
  s.y2 += s.offsetY;
}
}  // namespace

// The moves are relative, 2 down and 2 left, so this has to follow the closing segment. The paint
// colour and its border are both 14, the foreground that showSplash sets and showNextCaption
// restores.
const char* const fillCommand = "BD2BL2P14,14";

void readOutline(float& target) {
  auto& cursor = saver().outlineCursor;
  // A freshly reset cursor has no records, so the outline is attached on first use.
  if (cursor.records.empty()) cursor.records = boltOutline;
  readData(cursor, target);
}

void rewindOutline() {
  auto& cursor = saver().outlineCursor;
  if (cursor.records.empty()) cursor.records = boltOutline;
  restoreData(cursor);
}

void drawHomeBolt() {
  auto& s = saver();
  line("homeBolt step 1");
  s.segmentIndex = 1;
  for (;;) {
    line("homeBolt step 2");
    readSegment();
    line("homeBolt step 3");
    drawLine(s.x1, s.y1, s.x2, s.y2);
    line("homeBolt step 4");
    s.segmentIndex += 1;
    if (s.segmentIndex > 7) break;
  }
  line("homeBolt step 5");
  runDrawCommands(fillCommand);
}

void drawBolt() {
  auto& s = saver();
  line("drawBolt step 1");
  s.segmentIndex = 0;
  for (;;) {
    line("drawBolt step 2");
    if (!(s.segmentIndex < 7)) break;
    readMovedSegment("drawBolt step 2.1", "drawBolt step 2.2");
    line("drawBolt step 2.3");
    s.segmentIndex += 1;
    line("drawBolt step 2.4");
    drawLine(s.x1, s.y1, s.x2, s.y2);
  }
  line("drawBolt step 3");
  runDrawCommands(fillCommand);
  line("drawBolt step 4");
  s.segmentIndex = 0;
  noteBoltPlaced(s.offsetX, s.offsetY);
}

void chooseOffset() {
  auto& s = saver();
pick:
  // The products are exact in double precision: s * 641 / 2^24 has 34 bits.
  line("chooseOffset step 1");
  s.offsetX = floorToWhole(static_cast<double>(randomUnit()) * 641.0);
  step();
  s.offsetY = floorToWhole(static_cast<double>(randomUnit()) * 481.0);
  line("chooseOffset step 2");
  s.segmentIndex = 0;
  step();
  rewindOutline();
  for (;;) {
    line("chooseOffset step 3");
    if (!(s.segmentIndex < 7)) break;
    readMovedSegment("chooseOffset step 3.1", "chooseOffset step 3.2");
    line("chooseOffset step 3.3");
    // Outline and offsets are never negative, so only the right and bottom limits are tested. The
    // outline reaches x 89 and y 130, so offsets up to 551 and 350 pass. A retry can leave the
    // cursor mid-outline, which the rewind in step 2 undoes.
    if (s.x1 > 640.0f || s.y1 > 480.0f || s.x2 > 640.0f || s.y2 > 480.0f) goto pick;
    line("chooseOffset step 3.4");
    s.segmentIndex += 1;
  }
  line("chooseOffset step 4");
  s.segmentIndex = 0;
  step();
  // The fitting try has read all 28 numbers, and drawBolt needs them from the start again.
  rewindOutline();
}

}  // namespace vw
