// Costs of the saver's hot paths on the simulated machine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "logic/saver.hpp"
#include "platform/sim/sim_platform.hpp"
#include "services/display.hpp"
#include "services/graphics.hpp"
#include "services/keyboard.hpp"
#include "services/random.hpp"
#include "services/runtime.hpp"
#include "services/timer.hpp"
#include "services/tone.hpp"

namespace {

vw::SimOptions quiet() {
  vw::SimOptions o;
  o.stdinPath = "/dev/null";
  return o;
}

void resetAll() { vw::resetAllState(); }

// One bolt drawn and filled at a random unclipped offset (3,876 pixels).
void drawBoltAndFill(benchmark::State& state) {
  vw::SimPlatform sim(quiet());
  vw::setPlatform(&sim);
  vw::setRunLog(&sim);
  resetAll();
  vw::setScreenMode(12);
  vw::setForeground(14);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> xs(0, 550), ys(0, 349);
  // Offsets drawn ahead; each bolt's box is wiped afterwards (131 short
  // rows, a small part of the figure) so every bolt lands on a clear screen.
  std::vector<std::pair<int, int>> offsets(4096);
  for (auto& o : offsets) o = {xs(rng), ys(rng)};
  std::size_t i = 0;
  for (auto _ : state) {
    const auto [x, y] = offsets[i++ % offsets.size()];
    vw::saver().offsetX = static_cast<float>(x);
    vw::saver().offsetY = static_cast<float>(y);
    vw::rewindOutline();
    vw::drawBolt();
    benchmark::DoNotOptimize(vw::displayState().surface.data());
    for (int row = 0; row < 131; ++row) std::memset(&vw::pixelAt(x, y + row), 0, 90);
  }
}
BENCHMARK(drawBoltAndFill);

void clearScreen(benchmark::State& state) {
  vw::SimPlatform sim(quiet());
  vw::setPlatform(&sim);
  vw::setRunLog(&sim);
  resetAll();
  vw::setScreenMode(12);
  for (auto _ : state) {
    vw::clearScreen();
    benchmark::DoNotOptimize(vw::displayState().surface.data());
  }
}
BENCHMARK(clearScreen);

// A line check when nothing is due: what every step of the logic pays.
void lineCheckWithNothingDue(benchmark::State& state) {
  vw::SimPlatform sim(quiet());
  vw::setPlatform(&sim);
  vw::setRunLog(&sim);
  resetAll();
  vw::enableTickEvent();
  vw::armTickEvent(1, vw::onTick);
  for (auto _ : state) {
    vw::serviceEvents();
    vw::checkBreak();
  }
}
BENCHMARK(lineCheckWithNothingDue);

// A simulated minute of start-up and the main cycle, no output files.
void simulatedMinute(benchmark::State& state) {
  for (auto _ : state) {
    vw::SimOptions o;
    o.endCycle = 60ull * vw::timerHz;
    vw::SimPlatform sim(o);
    benchmark::DoNotOptimize(vw::runSaver(sim, sim));
  }
}
BENCHMARK(simulatedMinute)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// An hour of the saver through the recorder binary, no output files.
void recorderHour(benchmark::State& state) {
  const std::string cmd = std::string("'") + VOLTWING_RECORD + "' --seconds 3600";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("voltwing-record failed");
  }
}
BENCHMARK(recorderHour)->Unit(benchmark::kMillisecond)->Iterations(5);
}  // namespace
