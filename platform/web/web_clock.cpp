#include "platform/web/web_clock.hpp"

#include <cmath>
#include <cstddef>

namespace vw::web {

namespace {
constexpr double cyclesPerMilli = timerHz / 1000.0;
constexpr std::uint32_t hundredthsPerDay = 8'640'000;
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

std::optional<std::uint32_t> parseTimeOfDay(std::string_view text) {
  std::size_t i = 0;
  auto field = [&](int& out) {
    if (i + 2 > text.size()) return false;
    out = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = text[i++];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  auto separator = [&](char c) {
    if (i >= text.size() || text[i] != c) return false;
    ++i;
    return true;
  };
  int h = 0, m = 0, s = 0, c = 0;
  if (!field(h) || !separator(':') || !field(m)) return std::nullopt;
  if (separator(':')) {
    if (!field(s)) return std::nullopt;
    if (separator('.') && !field(c)) return std::nullopt;
  }
  if (i != text.size() || h > 23 || m > 59 || s > 59) return std::nullopt;
  return static_cast<std::uint32_t>(((h * 60 + m) * 60 + s) * 100 + c);
}

TimeOfDay timeOfDayOfHundredths(std::uint32_t hundredths) {
  hundredths %= hundredthsPerDay;
  TimeOfDay t;
  t.hundredths = static_cast<int>(hundredths % 100);
  t.seconds = static_cast<int>(hundredths / 100 % 60);
  t.minutes = static_cast<int>(hundredths / 6000 % 60);
  t.hours = static_cast<int>(hundredths / 360000);
  return t;
}

TimeOfDay timeOfDayAfter(std::uint32_t startHundredths, std::uint64_t cycles) {
  return timeOfDayOfHundredths(
      static_cast<std::uint32_t>((startHundredths + cycles * 100 / timerHz) % hundredthsPerDay));
}

}  // namespace vw::web
