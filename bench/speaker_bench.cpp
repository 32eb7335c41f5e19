// Cost of the speaker in the audio callback: one second at 48 kHz, asked for
// in callback-sized chunks.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "platform/media/speaker_renderer.hpp"

namespace {

void renderOneSecond(benchmark::State& state) {
  vw::SpeakerRenderer speaker(48000);
  speaker.setGate(true);
  speaker.setDivisor(static_cast<std::uint16_t>(state.range(0)));
  std::array<std::int16_t, 512> chunk{};
  for (auto _ : state) {
    for (int done = 0; done < 48000; done += static_cast<int>(chunk.size())) {
      speaker.render(chunk.data(), chunk.size());
      benchmark::DoNotOptimize(chunk.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * 48000);
}

// 854: the opening tune's 1397 Hz F; 18: its silent parts; 0: the lowest
// tone, 18.2 Hz, the most harmonics there can be.
BENCHMARK(renderOneSecond)->Arg(854)->Arg(18)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
