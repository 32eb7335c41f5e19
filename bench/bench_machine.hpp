#pragma once
// The saver's own display on the simulated machine, for the benchmarks of
// what the pictures cost: mode 12, the bolts' colour, a bolt at any place.
#include <random>
#include <utility>
#include <vector>

#include "logic/saver.hpp"
#include "platform/sim/sim_platform.hpp"
#include "services/display.hpp"
#include "services/keyboard.hpp"
#include "services/random.hpp"
#include "services/runtime.hpp"
#include "services/timer.hpp"
#include "services/tone.hpp"

namespace vw::bench {

// The saver's own display on the simulated machine, in mode 12 with the
// drawing colour of the bolts.
class Machine {
 public:
  Machine() : sim_(quiet()) {
    vw::setPlatform(&sim_);
    vw::setRunLog(&sim_);
    vw::resetRuntime();
    vw::resetDisplay();
    vw::resetTimer();
    vw::resetTone();
    vw::resetKeyboard();
    vw::resetRandom();
    vw::saver() = vw::SaverState{};
    vw::setScreenMode(12);
    vw::setForeground(14);
  }

  // One bolt, outline and fill, at a place the saver could choose.
  void bolt(int x, int y) {
    vw::saver().offsetX = static_cast<float>(x);
    vw::saver().offsetY = static_cast<float>(y);
    vw::rewindOutline();
    vw::drawBolt();
  }

  // The splash as it stands when it is first shown: its lines and the bolt
  // in the corner.
  void splash() {
    vw::setScreenMode(12);
    vw::setForeground(14);
    for (const char* text : vw::splashLines) vw::printLine(text);
    vw::drawHomeBolt();
  }

 private:
  static vw::SimOptions quiet() {
    vw::SimOptions o;
    o.stdinPath = "/dev/null";
    return o;
  }
  vw::SimPlatform sim_;
};

// Places the saver could choose for its bolts, the same every run.
inline std::vector<std::pair<int, int>> boltPlaces() {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> xs(0, 550), ys(0, 349);
  std::vector<std::pair<int, int>> places(1024);
  for (auto& p : places) p = {xs(rng), ys(rng)};
  return places;
}

}  // namespace vw::bench
