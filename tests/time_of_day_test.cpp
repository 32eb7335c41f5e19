// The time of day of the machines: start times as the recorder and the page
// read them, counted on with the timer, and the real clock's readings.
#include "platform/clock/time_of_day.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace vw {
namespace {

TEST(TimeOfDay, StartTimesAreReadAsHundredths) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> hundredths;
  };
  const Case cases[] = {
      {"00:00:00.00", 0u},
      {"23:59:52.85", 8639285u},
      {"12:34", 4524000u},
      {"12:34:56", 4529600u},
      {"23:59:59.99", 8639999u},
      {"24:00", std::nullopt},
      {"12:60", std::nullopt},
      {"12:00:60", std::nullopt},
      {"1:00", std::nullopt},
      {"12:00:00.5", std::nullopt},
      {"12:00:00.", std::nullopt},
      {"", std::nullopt},
      {"12:00:00.00x", std::nullopt},
      {"ab:cd", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseTimeOfDay(c.text), c.hundredths);
  }
}

TEST(TimeOfDay, TheTimeOfDayGoesOnPastMidnight) {
  const TimeOfDay t = timeOfDayAfter(8639285, 7154034ull * timerHz / 1000000 + 1);  // 7.154 s later
  EXPECT_EQ(t.hours, 0);
  EXPECT_EQ(t.minutes, 0);
  EXPECT_EQ(t.seconds, 0);
  EXPECT_EQ(t.hundredths, 0);
  const TimeOfDay u = timeOfDayAfter(8639285, 5 * timerHz);
  EXPECT_EQ(u.hours, 23);
  EXPECT_EQ(u.minutes, 59);
  EXPECT_EQ(u.seconds, 57);
  EXPECT_EQ(u.hundredths, 85);
}

TEST(TimeOfDay, AHundredthCountsOnceItIsWhole) {
  // 1,193,182 cycles a second: a hundredth is 11,931.82 cycles.
  struct Case {
    std::uint32_t start;
    std::uint64_t cycles;
    int seconds, hundredths;
  };
  const Case cases[] = {
      {0, 11931, 0, 0},         // just short of the first hundredth
      {0, 11932, 0, 1},         // 11,932 cycles is 1.00002 hundredths
      {0, timerHz - 1, 0, 99},  // a cycle short of a second
      {0, timerHz, 1, 0},
      {99, 11932, 1, 0},                    // the hundredths carry into the seconds
      {hundredthsPerDay - 1, 11932, 0, 0},  // and the day wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cycles);
    const TimeOfDay t = timeOfDayAfter(c.start, c.cycles);
    EXPECT_EQ(t.seconds, c.seconds);
    EXPECT_EQ(t.hundredths, c.hundredths);
  }
}

TEST(TimeOfDay, TheRealClocksReadingInHundredths) {
  struct Case {
    int hours, minutes, seconds;
    long nanoseconds;
    int wantSeconds, wantHundredths;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},
      {12, 30, 15, 9'999'999, 15, 0},  // not yet a whole hundredth
      {12, 30, 15, 10'000'000, 15, 1},
      {23, 59, 59, 999'999'999, 59, 99},
      {23, 59, 60, 500'000'000, 59, 50},  // a leap second stands as the last one
      {8, 0, 0, 1'000'000'000, 0, 99},    // an out-of-range reading stays in its second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nanoseconds);
    const TimeOfDay t = timeOfDayOfClock(c.hours, c.minutes, c.seconds, c.nanoseconds);
    EXPECT_EQ(t.hours, c.hours);
    EXPECT_EQ(t.minutes, c.minutes);
    EXPECT_EQ(t.seconds, c.wantSeconds);
    EXPECT_EQ(t.hundredths, c.wantHundredths);
  }
}

}  // namespace
}  // namespace vw
