#pragma once
// Exact arithmetic between the PC timer's cycles, nanoseconds of the monotonic
// clock and samples of the audio stream. Everything is counted from a start
// (the program's, or the moment a tone tick was installed), in 64-bit integers,
// so that long runs neither drift nor overflow.
#include <cstdint>

#include "platform/platform.hpp"

namespace vw::core {

constexpr std::uint64_t nanosPerSecond = 1'000'000'000;
constexpr std::uint32_t audioRate = 48000;

// Whole timer cycles that have elapsed after `ns` nanoseconds.
constexpr std::uint64_t cyclesAfterNanos(std::uint64_t ns) {
  return ns / nanosPerSecond * timerHz + ns % nanosPerSecond * timerHz / nanosPerSecond;
}

// The first nanosecond at which `cycles` timer cycles have elapsed.
constexpr std::uint64_t nanosForCycles(std::uint64_t cycles) {
  return cycles / timerHz * nanosPerSecond + (cycles % timerHz * nanosPerSecond + timerHz - 1) / timerHz;
}

// The first sample (counted from 0) that lies at or after cycle `cycles`:
// sample s stands at cycle s * timerHz / audioRate.
constexpr std::uint64_t firstSampleAtCycle(std::uint64_t cycles) {
  return (cycles * audioRate + timerHz - 1) / timerHz;
}

// The timer as the audio callback runs it: its own count of samples since the
// tone tick was installed, and the cycle at which the next interrupt is due.
// An interrupt due at cycle c takes effect from sample firstSampleAtCycle(c)
// on, so what it changes on the speaker lands on that exact sample.
class SampleTimer {
 public:
  // Installed now, with the first interrupt one period away.
  void start(std::uint32_t period) {
    samples_ = 0;
    due_ = period;
  }
  // Samples that can be rendered before the next interrupt is due.
  std::uint64_t samplesBeforeDue() const {
    const std::uint64_t at = firstSampleAtCycle(due_);
    return at > samples_ ? at - samples_ : 0;
  }
  void advance(std::uint64_t samples) { samples_ += samples; }
  std::uint64_t due() const { return due_; }
  void setDue(std::uint64_t cycle) { due_ = cycle; }
  std::uint64_t samples() const { return samples_; }

 private:
  std::uint64_t samples_ = 0;
  std::uint64_t due_ = 0;
};

}  // namespace vw::core
