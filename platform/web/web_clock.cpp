#include "platform/web/web_clock.hpp"

#include <cmath>
#include <cstddef>

namespace vw::web {

namespace {
constexpr double cyclesPerMilli = timerHz / 1000.0;
}  // namespace

std::uint64_t cyclesAfterMillis(double ms) {
  if (!(ms > 0)) return 0;
  return static_cast<std::uint64_t>(std::floor(ms * cyclesPerMilli));
}

double millisForCycles(std::uint64_t cycles) {
  // Double arithmetic is exact to far under a cycle for years of cycles; the
  // margin covers the last bit of rounding.
  return static_cast<double>(cycles) / cyclesPerMilli + 0.001;
}

std::uint64_t sampleAtCycle(std::uint64_t cycles, std::uint32_t rate) { return cycles * rate / timerHz; }

std::uint64_t wakeCycle(std::uint64_t nextTimer, std::uint32_t period, std::uint32_t countdown) {
  if (countdown <= 1) return nextTimer;
  return nextTimer + static_cast<std::uint64_t>(countdown - 1) * period;
}

}  // namespace vw::web
