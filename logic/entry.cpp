/*
 * Owns the single state object that the saver's routines share, and runs the program from a full
 * reset to its exit status.
 */
#include <new>

#include "logic/saver.hpp"
#include "services/check_points.hpp"
#include "services/display.hpp"
#include "services/keyboard.hpp"
#include "services/random.hpp"
#include "services/runtime.hpp"
#include "services/timer.hpp"
#include "services/tone.hpp"

namespace vw {

namespace {
SaverState state;
}

SaverState& saver() { return state; }

void resetAllState() {
  resetRuntime();
  resetDisplay();
  resetTimer();
  resetTone();
  resetKeyboard();
  resetRandom();
  state = SaverState{};
}

int runSaver(Platform& machine, RunLog& log) {
  setPlatform(&machine);
  setRunLog(&log);
  resetAllState();
  try {
    // The inner try keeps raiseError inside the outer one, so a ProgramEnd thrown while reporting
    // exhausted memory still becomes the exit status.
    try {
      showSplash();
      line("entry");
      mainCycle();
    } catch (const std::bad_alloc&) {
      raiseError(outOfMemory);
    }
  } catch (const ProgramEnd& end) {
    return end.status;
  }
  return 0;
}

}  // namespace vw
