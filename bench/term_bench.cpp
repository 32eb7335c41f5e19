// Costs of the terminal picture: the frame of an unchanged screen, the frames
// of one bolt and its clear, a full redraw; and the bytes they write.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_machine.hpp"
#include "platform/terminal/term_renderer.hpp"
#include "services/display.hpp"

namespace {

using vw::bench::boltPlaces;
using vw::bench::Machine;

void termFrameUnchanged(benchmark::State& state) {
  Machine machine;
  machine.bolt(300, 200);
  vw::terminal::TermRenderer r;
  r.setSize(160, 48);
  r.frame(vw::displayState());
  for (auto _ : state) benchmark::DoNotOptimize(r.frame(vw::displayState()));
}
BENCHMARK(termFrameUnchanged);

// One pass of the main cycle as the terminal sees it: the bolt's frame, then
// the clear's. Arguments: columns, rows, 24-bit colour.
void termBoltAndClear(benchmark::State& state) {
  Machine machine;
  vw::terminal::TermRenderer r;
  r.setSize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  r.setTrueColor(state.range(2) != 0);
  r.frame(vw::displayState());
  const auto places = boltPlaces();
  std::size_t i = 0;
  double boltBytes = 0, clearBytes = 0;
  for (auto _ : state) {
    const auto [x, y] = places[i++ % places.size()];
    machine.bolt(x, y);
    boltBytes += static_cast<double>(r.frame(vw::displayState()).size());
    vw::clearScreen();
    clearBytes += static_cast<double>(r.frame(vw::displayState()).size());
  }
  state.counters["boltBytes"] = benchmark::Counter(boltBytes, benchmark::Counter::kAvgIterations);
  state.counters["clearBytes"] = benchmark::Counter(clearBytes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(termBoltAndClear)
    ->Args({160, 48, 1})
    ->Args({160, 48, 0})
    ->Args({80, 30, 1})
    ->Args({80, 24, 1})
    ->Args({240, 67, 1})
    ->Unit(benchmark::kMicrosecond);

// A whole screen after a resize, with the splash-time picture: text and bolt.
void termFullRedraw(benchmark::State& state) {
  Machine machine;
  for (int i = 0; i < 10; ++i) vw::printLine(vw::splashLines[i]);
  machine.bolt(300, 200);
  vw::terminal::TermRenderer r;
  double bytes = 0;
  for (auto _ : state) {
    r.setSize(160, 48);
    bytes += static_cast<double>(r.frame(vw::displayState()).size());
  }
  state.counters["bytes"] = benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(termFullRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
