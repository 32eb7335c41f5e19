/*
 * Counts timer ticks in one shared counter and idles until enough have come; each wait zeroes the
 * counter as it leaves, not as it starts, so earlier ticks shorten it.
 */
#include "logic/saver.hpp"
#include "services/arithmetic.hpp"
#include "services/check_points.hpp"
#include "services/timer.hpp"

namespace vw {

void onTick() {
  auto& s = saver();
  line("onTick step 2");
  s.tickCount = checkedAdd(s.tickCount, 1);
  line("onTick step 4");
}

void holdSixTicks() {
  auto& s = saver();
  for (;;) {
    line("holdSixTicks step 2");
    if (!(s.tickCount < 6)) break;
    idle();
  }
  line("holdSixTicks step 4");
  s.tickCount = 0;
}

void waitNextTick() {
  auto& s = saver();
  for (;;) {
    line("waitNextTick step 2");
    if (s.tickCount != 0) break;
    idle();
  }
  line("waitNextTick step 4");
  // Set to 0 rather than lowered by one, so three ticks that piled up end one wait, not three.
  s.tickCount = 0;
}

}  // namespace vw
