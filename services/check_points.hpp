#pragma once
// The check points of the logic and the rest of its wait loops. Before every
// step lies a check point: a plain one delivers a due timer event; the one
// where a line begins also acts on Break and Pause and names the place for an
// error report. Every pass of a wait loop calls idle, the only place where the
// machine lets time go on; the logic itself never sleeps.
#include "services/runtime.hpp"
#include "services/timer.hpp"

namespace vw {

inline void step() { serviceEvents(); }
inline void line(const char* place) {
  setPlace(place);
  serviceEvents();
  checkBreak();
}

// One pass of a wait loop lets the machine rest until something can change.
void idle();

}  // namespace vw
