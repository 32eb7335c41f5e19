// The real machine's core: clock and sample timing, and what standard input
// and XSCREENSAVER_WINDOW are.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/display_choice.hpp"
#include "platform/core/process.hpp"
#include "platform/core/real_platform.hpp"
#include "platform/core/timing.hpp"
#include "services/timer.hpp"

namespace vw::core {
namespace {

TEST(SdlTiming, CyclesAndNanosecondsMeetAtTheFirstNanosecond) {
  const std::uint64_t cases[] = {0,
                                 1,
                                 2047,
                                 2048,
                                 65536,
                                 1193181,
                                 1193182,
                                 1193183,
                                 65536ull * 18,
                                 86400ull * timerHz,
                                 86400ull * 400 * timerHz + 12345};
  for (std::uint64_t c : cases) {
    SCOPED_TRACE(c);
    const std::uint64_t ns = nanosForCycles(c);
    EXPECT_GE(cyclesAfterNanos(ns), c);
    if (ns > 0) {
      EXPECT_LT(cyclesAfterNanos(ns - 1), c);
    }
    // Against plain real arithmetic, to well under a nanosecond per day.
    const long double exact = static_cast<long double>(c) * 1e9L / timerHz;
    EXPECT_LE(std::fabs(static_cast<long double>(ns) - exact), 1.0L);
  }
}

TEST(SdlTiming, OneSecondOfClockIsTheTimerRate) {
  EXPECT_EQ(cyclesAfterNanos(nanosPerSecond), timerHz);
  EXPECT_EQ(cyclesAfterNanos(3600 * nanosPerSecond), 3600ull * timerHz);
  // A system tick is 54.925 ms.
  EXPECT_EQ(nanosForCycles(systemTickCycles) / 1000, 54925u);
}

// The samples at which interrupts happen, for a run of `total` samples cut
// into callbacks of the given sizes (cycled), with one period change made
// from inside the interrupt numbered `changeAt` (0: none).
std::vector<std::uint64_t> interruptSamples(std::uint64_t total, const std::vector<std::size_t>& chunks,
                                            std::size_t changeAt = 0, std::uint32_t newPeriod = 0) {
  SampleTimer t;
  std::uint32_t period = toneTickCycles;
  t.start(period);
  std::vector<std::uint64_t> at;
  std::size_t chunk = 0;
  while (t.samples() < total) {
    std::size_t left = std::min<std::uint64_t>(chunks[chunk++ % chunks.size()], total - t.samples());
    while (left > 0) {
      const std::size_t run = std::min<std::uint64_t>(t.samplesBeforeDue(), left);
      t.advance(run);
      left -= run;
      if (t.samplesBeforeDue() == 0) {
        at.push_back(t.samples());
        const std::uint64_t cycle = t.due();
        if (at.size() == changeAt) period = newPeriod;
        t.setDue(cycle + period);
      }
    }
  }
  return at;
}

TEST(SdlTiming, InterruptsLandOnTheFirstSampleOfTheirCycle) {
  const auto at = interruptSamples(audioRate * 2, {512});
  // 2 s of 1,193,182 Hz in periods of 2,048.
  ASSERT_EQ(at.size(), 2 * timerHz / toneTickCycles);
  for (std::size_t k = 0; k < at.size(); ++k) {
    const std::uint64_t cycle = (k + 1) * toneTickCycles;
    // Sample s stands at s * timerHz / audioRate cycles: the interrupt's
    // sample is the first one at or after its cycle.
    EXPECT_GE(at[k] * timerHz, cycle * audioRate) << k;
    EXPECT_LT((at[k] - 1) * timerHz, cycle * audioRate) << k;
  }
}

TEST(SdlTiming, CallbackSizesDoNotMoveTheInterrupts) {
  const auto reference = interruptSamples(audioRate, {512});
  for (const std::vector<std::size_t>& chunks :
       std::vector<std::vector<std::size_t>>{{1}, {7, 1000, 3}, {4096}, {83}}) {
    EXPECT_EQ(interruptSamples(audioRate, chunks), reference);
  }
}

TEST(SdlTiming, APeriodSetInAnInterruptCountsFromThatInterrupt) {
  // The tune's end: after the 10th tone tick the timer goes back to 65,536.
  const auto at = interruptSamples(audioRate, {512}, 10, systemTickCycles);
  ASSERT_GE(at.size(), 12u);
  const std::uint64_t tenth = 10ull * toneTickCycles;
  EXPECT_EQ(at[10], firstSampleAtCycle(tenth + systemTickCycles));
  EXPECT_EQ(at[11], firstSampleAtCycle(tenth + 2 * systemTickCycles));
}

// --- Process ----------------------------------------------------------------

TEST(SdlHost, StandardInputKinds) {
  struct Case {
    const char* what;
    bool statted;
    mode_t mode;
    bool redirected;
  };
  const Case cases[] = {
      {"regular file", true, S_IFREG, true}, {"pipe", true, S_IFIFO, true},
      {"socket", true, S_IFSOCK, true},      {"terminal or null device", true, S_IFCHR, false},
      {"closed", false, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(inputIsRedirected(c.statted, c.mode), c.redirected) << c.what;

  // And what the system says of real ones.
  auto redirected = [](int fd) {
    struct stat st {};
    const bool ok = fstat(fd, &st) == 0;
    return inputIsRedirected(ok, st.st_mode);
  };
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_TRUE(redirected(p[0]));
  close(p[0]);
  close(p[1]);
  const int null = open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  EXPECT_FALSE(redirected(null));
  close(null);
  char path[] = "/tmp/voltwing-stdin-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  EXPECT_TRUE(redirected(file));
  close(file);
  unlink(path);
  EXPECT_FALSE(redirected(1000));  // not open
}

// Standard input on the given descriptor for the life of the object.
class StdinFrom {
 public:
  explicit StdinFrom(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~StdinFrom() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  int saved_;
};

TEST(RealStandardInput, AStreamWithoutAByteYetGivesNoneAndDoesNotWait) {
  // A pipe and a socket whose writer is there but has written nothing: the
  // key check's read comes back at once, again and again, until a byte
  // comes; the writer's end is the input's end.
  for (bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    int fds[2];
    ASSERT_EQ(socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : pipe(fds), 0);
    const int reader = fds[0], writer = fds[1];
    {
      StdinFrom in(reader);
      RealPlatform machine{Devices{}};
      EXPECT_FALSE(machine.stdinIsConsole());
      for (int i = 0; i < 3; ++i) EXPECT_EQ(machine.readStdinByte(), Platform::noByteYet);
      ASSERT_EQ(write(writer, "kz", 2), 2);
      EXPECT_EQ(machine.readStdinByte(), 'k');
      EXPECT_EQ(machine.readStdinByte(), 'z');
      EXPECT_EQ(machine.readStdinByte(), Platform::noByteYet);
      close(writer);
      EXPECT_EQ(machine.readStdinByte(), -1);
    }
    close(reader);
  }
  // A regular file is read as it is: its bytes, then its end.
  char path[] = "/tmp/voltwing-stdin-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "q", 1), 1);
  ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
  {
    StdinFrom in(file);
    RealPlatform machine{Devices{}};
    EXPECT_EQ(machine.readStdinByte(), 'q');
    EXPECT_EQ(machine.readStdinByte(), -1);
  }
  close(file);
  unlink(path);
}

// Hundredths since local midnight of the system's clock, worked out from the
// epoch seconds and the zone's offset alone.
std::int64_t localHundredthsNow(long offsetSeconds) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const std::int64_t local = (static_cast<std::int64_t>(ts.tv_sec) + offsetSeconds) % 86400;
  return local * 100 + ts.tv_nsec / 10'000'000;
}

TEST(RealClock, TheTimeOfDayIsTheLocalClocksInHundredths) {
  struct Zone {
    const char* tz;
    long offsetSeconds;
  };
  // POSIX zone strings count west as positive: "<+0530>-5:30" is 5.5 hours east.
  const Zone zones[] = {{"UTC0", 0}, {"<+0530>-5:30", 19800}, {"<-0945>9:45", -35100}};
  const char* saved = std::getenv("TZ");
  const std::string savedTz = saved ? saved : "";
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.tz);
    setenv("TZ", z.tz, 1);
    tzset();
    RealPlatform machine{Devices{}};
    const long offset = (z.offsetSeconds % 86400 + 86400) % 86400;
    const std::int64_t before = localHundredthsNow(offset);
    const TimeOfDay t = machine.timeOfDay();
    const std::int64_t after = localHundredthsNow(offset);
    if (after < before) continue;  // midnight passed in between
    const std::int64_t got = ((t.hours * 60 + t.minutes) * 60 + t.seconds) * 100 + t.hundredths;
    EXPECT_GE(got, before);
    EXPECT_LE(got, after);
    EXPECT_LT(t.hundredths, 100);
  }
  if (saved)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(SdlHost, WindowIds) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> id;
  };
  const Case cases[] = {
      {"0x1a00007", 0x1a00007},
      {"0X1A00007", 0x1a00007},
      {"27262983", 27262983},
      {"0x0000ff", 255},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"0", std::nullopt},
      {"12ab", std::nullopt},
      {"-5", std::nullopt},
      {" 12", std::nullopt},
      {"0x12g", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseWindowId(c.text), c.id) << '"' << c.text << '"';
}

// A wait that restarts its poll after a signal (SDL's event wait) is woken
// through the signals' descriptor: it turns readable with the signal, and
// stays so until the wakes are taken. SIGINT, since its Break request can be
// taken back here.
TEST(SdlHost, SignalsWakeThroughTheirDescriptor) {
  resetTimer();
  installSignalHandlers();
  const int fd = signalWakeFd();
  ASSERT_GE(fd, 0);
  auto readable = [fd] {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
  };
  takeSignalWakes();
  EXPECT_FALSE(readable());
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_TRUE(readable());
  EXPECT_TRUE(readable());  // looking does not take it
  EXPECT_TRUE(takeBreakRequest());
  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_EQ(raise(SIGINT), 0);
  takeSignalWakes();
  EXPECT_FALSE(readable());
  EXPECT_TRUE(takeBreakRequest());
  restoreSignalHandlers();
  resetTimer();
}

}  // namespace
}  // namespace vw::core
