/*
 * Runs start-up once, before the main cycle: text, the bolt at its home place, the tune, then the
 * tick event and a hold. It expects freshly reset state, since drawHomeBolt reads the outline
 * without rewinding first.
 */
#include "logic/saver.hpp"
#include "services/check_points.hpp"
#include "services/display.hpp"
#include "services/random.hpp"
#include "services/timer.hpp"
#include "services/tone.hpp"

namespace vw {

const char* const splashLines[10] = {
    "                 Voltwing Screen Saver v0.5a",
    "",
    "",
    "",
    "                 Freeware from the Voltwing crew. Copy and share!",
    "                 Comments and thunderclaps welcome: see README.TXT for how.",
    "                 View source.txt to see source code.",
    "",
    "",
    "",
};

// L sets the length of the notes after it: four F at 9, one F at 5, then E at 4.
const char* const openingTune = "L9FFFFL5FL4E";

void showSplash() {
  line("showSplash step 1");
  setScreenMode(12);
  line("showSplash step 2");
  setForeground(14);
  line("showSplash step 3.1");
  printLine(splashLines[0]);
  line("showSplash step 3.2");
  printLine(splashLines[1]);
  step();
  printLine(splashLines[2]);
  step();
  printLine(splashLines[3]);
  line("showSplash step 3.3");
  printLine(splashLines[4]);
  line("showSplash step 3.4");
  printLine(splashLines[5]);
  line("showSplash step 3.5");
  printLine(splashLines[6]);
  line("showSplash step 3.6");
  printLine(splashLines[7]);
  step();
  printLine(splashLines[8]);
  step();
  printLine(splashLines[9]);
  line("showSplash step 4");
  drawHomeBolt();
  line("showSplash step 5");
  playTune(openingTune);
  line("showSplash step 6");
  enableTickEvent();
  line("showSplash step 6");
  armTickEvent(1, onTick);
  line("showSplash step 6");
  // The tick event must be enabled and armed by now, as this wait ends only once onTick has
  // counted to six.
  holdSixTicks();
  line("showSplash step 7");
  // drawHomeBolt has read the outline to its end.
  rewindOutline();
  line("showSplash step 8");
  seedRandom(static_cast<double>(timeOfDaySeconds()));
}

}  // namespace vw
