// What a bolt costs a window: the changed rectangles of one step of the main
// cycle (the bolt before cleared, the next drawn), the window pixels they send
// against the window pixels that really change, and the time to find and
// draw them, at the usual screen sizes. Arguments: width, height.
//
// What the first picture costs: the splash (or a picture busy everywhere)
// scaled whole into a window, in bands as a backend's buffer takes it, and
// how much of it differs from its commonest colour.
// Arguments: width, height, and 0 for the splash, 1 for the busy picture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/bench_machine.hpp"
#include "platform/picture/layout.hpp"
#include "services/display.hpp"

namespace {

using vw::bench::boltPlaces;
using vw::bench::Machine;
using vw::picture::Placement;
using vw::picture::Region;

std::vector<std::uint8_t> surfaceNow() {
  const auto& s = vw::displayState().surface;
  return {s.begin(), s.end()};
}

// The surfaces before and after each step, for the first `steps` places.
std::vector<std::vector<std::uint8_t>> boltSteps(Machine& machine, std::size_t steps) {
  const auto places = boltPlaces();
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t i = 0; i <= steps; ++i) {
    vw::clearScreen();
    machine.bolt(places[i].first, places[i].second);
    out.push_back(surfaceNow());
  }
  return out;
}

std::array<std::uint32_t, 16> benchPalette() {
  std::array<std::uint32_t, 16> argb{};
  for (std::uint32_t i = 0; i < 16; ++i) argb[i] = 0xFF000000u | (i * 0x0F0F0Fu);
  argb[14] = 0xFFFFFF55u;
  return argb;
}

void boltPixelsSent(benchmark::State& state) {
  Machine machine;
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const Placement p(w, h, false);
  const auto argb = benchPalette();
  const auto steps = boltSteps(machine, 24);
  // Sent and changed, over the steps, measured once.
  const Region a = p.area();
  const int aw = a.x1 - a.x0, ah = a.y1 - a.y0;
  std::vector<std::uint32_t> one(static_cast<std::size_t>(aw) * ah), two(one.size());
  double sent = 0, changed = 0, rects = 0, largest = 0, box = 0;
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    p.render(steps[i].data(), argb, a, one.data(), aw);
    p.render(steps[i + 1].data(), argb, a, two.data(), aw);
    for (std::size_t k = 0; k < one.size(); ++k) changed += one[k] != two[k];
    // One box around everything, for comparison.
    const Region b = p.placed(vw::picture::changedRegion(steps[i].data(), steps[i + 1].data()));
    box += static_cast<double>(b.x1 - b.x0) * (b.y1 - b.y0);
    for (const Region& r : vw::picture::changedRegions(steps[i].data(), steps[i + 1].data())) {
      const Region q = p.placed(r);
      const double area = static_cast<double>(q.x1 - q.x0) * (q.y1 - q.y0);
      sent += area;
      largest = std::max(largest, area);
      ++rects;
    }
  }
  const double n = static_cast<double>(steps.size() - 1);
  // The time of a step: its rectangles found and drawn into a buffer.
  std::vector<std::uint32_t> buffer(640 * 480);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& before = steps[i % (steps.size() - 1)];
    const auto& after = steps[i % (steps.size() - 1) + 1];
    ++i;
    for (const Region& r : vw::picture::changedRegions(before.data(), after.data())) {
      const Region q = p.placed(r);
      const int qw = q.x1 - q.x0;
      for (int y = q.y0; y < q.y1; y += static_cast<int>(buffer.size()) / qw) {
        const Region band{q.x0, y, q.x1, std::min(q.y1, y + static_cast<int>(buffer.size()) / qw)};
        p.render(after.data(), argb, band, buffer.data(), qw);
      }
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["sentPerBolt"] = sent / n;
  state.counters["changedPerBolt"] = changed / n;
  state.counters["sentPerChanged"] = sent / changed;
  state.counters["rectsPerBolt"] = rects / n;
  state.counters["boxPerChanged"] = box / changed;
  state.counters["largestRect"] = largest;
}
void wholePicture(benchmark::State& state) {
  Machine machine;
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::vector<std::uint8_t> surface;
  if (state.range(2) == 0) {
    machine.splash();
    surface = surfaceNow();
  } else {
    surface.resize(static_cast<std::size_t>(vw::screenWidth) * vw::screenHeight);
    for (int y = 0; y < vw::screenHeight; ++y)
      for (int x = 0; x < vw::screenWidth; ++x)
        surface[static_cast<std::size_t>(y) * vw::screenWidth + x] = static_cast<std::uint8_t>((x / 3 + y / 2) % 16);
  }
  const Placement p(w, h, false);
  const auto argb = benchPalette();
  const Region a = p.area();
  const int aw = a.x1 - a.x0;
  std::vector<std::uint32_t> buffer(640 * 480);
  const int band = static_cast<int>(buffer.size()) / aw;
  for (auto _ : state) {
    for (int y = a.y0; y < a.y1; y += band) {
      p.render(surface.data(), argb, {a.x0, y, a.x1, std::min(a.y1, y + band)}, buffer.data(), aw);
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.counters["pixels"] = static_cast<double>(aw) * (a.y1 - a.y0);
  // What an X server is sent of it: the pixels other than the commonest
  // colour, and what they reach.
  double sent = 0;
  for (const Region& r : vw::picture::regionsOtherThan(surface.data(), vw::picture::commonValue(surface.data()))) {
    const Region q = p.placed(r);
    sent += static_cast<double>(q.x1 - q.x0) * (q.y1 - q.y0);
  }
  state.counters["sentPixels"] = sent;
}
BENCHMARK(wholePicture)
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->Args({1280, 1024, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(boltPixelsSent)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Args({1366, 768})
    ->Args({1280, 1024})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
