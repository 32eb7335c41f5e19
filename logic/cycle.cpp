/*
 * Repeats one pass without end: place a bolt, draw it, keep it until a tick has been counted,
 * clear the screen and poll for a key. The loop has no exit of its own; a key leads to quit.
 */
#include "logic/saver.hpp"
#include "services/arithmetic.hpp"
#include "services/check_points.hpp"
#include "services/display.hpp"
#include "services/keypoll.hpp"
#include "services/runtime.hpp"
#include "services/timer.hpp"

namespace vw {

void mainCycle() {
  auto& s = saver();
  for (;;) {
    line("mainCycle step 1");
    s.boltCount = checkedAdd(s.boltCount, 1);
    line("mainCycle step 2");
    // The tenth pass shows a caption and then still draws its own bolt.
    if (s.boltCount == 10) {
      step();
      s.boltCount = 0;
      step();
      showNextCaption();
    }
    line("mainCycle step 3");
    chooseOffset();
    line("mainCycle step 4");
    drawBolt();
    line("mainCycle step 5");
    waitNextTick();
    line("mainCycle step 6");
    clearScreen();
    line("mainCycle step 7");
    rewindOutline();
    line("mainCycle step 8");
    if (pollKey() != "") quit();
  }
}

void quit() {
  line("quit");
  endProgram(EndReason::key);
}

}  // namespace vw
