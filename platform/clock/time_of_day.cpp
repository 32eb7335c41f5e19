/*
 * Converts times of day between text, hundredths of a second since midnight, timer cycles and
 * clock fields. Text is checked strictly, while numeric input is wrapped to a day or clamped.
 */
#include "platform/clock/time_of_day.hpp"

#include <algorithm>
#include <cstddef>

namespace vw {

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
  // Seconds are optional, and hundredths can follow only seconds. A separator that does not match
  // consumes nothing, so stray text is left for the length check below.
  if (separator(':')) {
    if (!field(s)) return std::nullopt;
    if (separator('.') && !field(c)) return std::nullopt;
  }
  if (i != text.size() || h > 23 || m > 59 || s > 59) return std::nullopt;
  // 09:05:07.25 gives ((9 * 60 + 5) * 60 + 7) * 100 + 25 = 3270725.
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
  // Multiplying before dividing keeps the fraction of a second, and the remainder is taken in 64
  // bits before narrowing, so long runs wrap past midnight.
  return timeOfDayOfHundredths(
      static_cast<std::uint32_t>((startHundredths + cycles * 100 / timerHz) % hundredthsPerDay));
}

TimeOfDay timeOfDayOfClock(int hours, int minutes, int seconds, long nanoseconds) {
  TimeOfDay t;
  t.hours = hours;
  t.minutes = minutes;
  // A leap second, 60, is shown as 59.
  t.seconds = std::min(seconds, 59);
  t.hundredths = static_cast<int>(std::clamp(nanoseconds, 0L, 999'999'999L) / 10'000'000);
  return t;
}

}  // namespace vw
