#pragma once
// The browser machine's arithmetic: its clock (milliseconds of
// performance.now) in PC timer cycles and back, how long it may sleep, the
// and the audio samples of a cycle.
#include <cstdint>

#include "platform/platform.hpp"

namespace vw::web {

// Whole timer cycles elapsed after `ms` milliseconds (0 before the start).
std::uint64_t cyclesAfterMillis(double ms);
// The first millisecond at which `cycles` cycles have elapsed, a little late
// rather than early, so that a wake-up finds the cycle due.
double millisForCycles(std::uint64_t cycles);

// The sample of a `rate` stream that stands at cycle `cycles`, counted from 0
// as the recorder counts them.
std::uint64_t sampleAtCycle(std::uint64_t cycles, std::uint32_t rate);

// The cycle at which the machine next has to look, given the next timer
// interrupt and its period: that interrupt, or, when only the tick event's
// countdown watches the system ticks (`countdown` of them left before it falls
// due; 0 when every tick matters), the system tick that brings it to zero.
// The ticks before are delivered on that wake-up, one after the other.
std::uint64_t wakeCycle(std::uint64_t nextTimer, std::uint32_t period, std::uint32_t countdown);

// Interrupts this far behind the clock are dropped rather than delivered in a
// rush: the page was hidden, or the machine suspended. Well beyond the longest
// planned sleep, a countdown of 18 system ticks.
constexpr std::uint64_t dropBehindCycles = 3ull * timerHz;

}  // namespace vw::web
