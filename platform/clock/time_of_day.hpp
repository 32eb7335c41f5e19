#pragma once
// The time of day as the machines keep it: hundredths of a second since
// midnight. The simulated and the web machine start at a given time and count
// it on with the timer; the real one reads the system's clock.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/platform.hpp"

namespace vw {

constexpr std::uint32_t hundredthsPerDay = 8'640'000;

// HH:MM, HH:MM:SS or HH:MM:SS.CC as hundredths since midnight (the
// recorder's --start, the page's ?start=); empty when malformed.
std::optional<std::uint32_t> parseTimeOfDay(std::string_view text);

// A count of hundredths since midnight, wrapped into one day.
TimeOfDay timeOfDayOfHundredths(std::uint32_t hundredths);

// The time of day `cycles` timer cycles after a start at `startHundredths`,
// wrapping at midnight; a hundredth is counted once it is whole.
TimeOfDay timeOfDayAfter(std::uint32_t startHundredths, std::uint64_t cycles);

// A wall-clock reading (local hours, minutes, seconds and the nanoseconds of
// the second): a leap second counts as the last second of its minute, and a
// hundredth once it is whole.
TimeOfDay timeOfDayOfClock(int hours, int minutes, int seconds, long nanoseconds);

}  // namespace vw
