// A simulated day of the saver: everything stays in step and memory stays flat.
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>

#include "tests/support.hpp"

namespace vw::test {
namespace {

// Peak resident memory (KiB) of one recorder run of `seconds`.
long peakMemoryOfRun(double seconds, const std::string& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string s = std::to_string(seconds);
    execl(VOLTWING_RECORD, VOLTWING_RECORD, "--seconds", s.c_str(), "--log", log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

TEST(LongRun, ADayKeepsEveryEventInStepAndMemoryFlat) {
  TempDir dir;
  const long hour = peakMemoryOfRun(3600, dir.file("hour.log"));
  const long day = peakMemoryOfRun(86400, dir.file("day.log"));
  ASSERT_GT(hour, 0);
  ASSERT_GT(day, 0);
  EXPECT_LT(day - hour, 1024) << "peak memory grew from " << hour << " KiB to " << day << " KiB";

  const auto log = parseLog(readFile(dir.file("day.log")));
  const double period = 18.0 * systemTickCycles / timerHz;
  int ticks = 0, bolts = 0, captions = 0;
  double lastTick = 0;
  int expectedSlot = 1;
  for (const auto& e : log) {
    if (e.event == "tick") {
      ++ticks;
      ASSERT_EQ(e.num("count"), ticks);
      if (ticks > 1) {
        ASSERT_NEAR(e.t - lastTick, period, 2e-6) << "tick " << ticks;
      }
      lastTick = e.t;
    } else if (e.event == "bolt") {
      ++bolts;
      ASSERT_NEAR(e.t, lastTick, 1e-9);  // drawn right after its tick
    } else if (e.event == "caption") {
      ++captions;
      ASSERT_EQ(e.num("slot"), expectedSlot);
      ASSERT_EQ(e.num("colour"), expectedSlot % 2 == 1 ? 12 : 9);
      expectedSlot = expectedSlot % 24 + 1;
    }
  }
  // Six ticks of splash, then 16 ticks for every ten bolts (nine plain passes
  // and one with a caption's six-tick hold).
  EXPECT_NEAR(ticks, (86400 - 2.2) / period + 1, 1.0);
  EXPECT_NEAR(bolts, (ticks - 6) * 10.0 / 16.0, 10.0);
  EXPECT_NEAR(captions, bolts / 10.0, 1.0);
  EXPECT_EQ(log.back().event, "exit");
}

}  // namespace
}  // namespace vw::test
