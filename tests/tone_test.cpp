#include "services/tone.hpp"

#include "tests/support.hpp"

namespace vw::test {
namespace {

class ToneTest : public ServiceTest {
 protected:
  ToneTest() : ServiceTest(logged()) {}
  static SimOptions logged() {
    SimOptions o = quietOptions();
    o.logPath = dir().file("log");
    o.endCycle = 120ull * timerHz;
    return o;
  }
  static TempDir& dir() {
    static TempDir d;
    return d;
  }
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_TRUE(sim.prepare());
  }
  // Plays a tune to its end and gives the parts as they started.
  std::vector<LogEvent> partsOf(const std::string& tune) {
    playTune(tune);
    while (toneTickInstalled()) sim.idle();
    EXPECT_TRUE(sim.finish());
    return only(parseLog(readFile(dir().file("log"))), "tone");
  }
};

TEST(NoteTable, PitchesRoundHalvesUpAndDivisorsDropTheRest) {
  struct Case {
    int note, octave, pitch, divisor;
  };
  const Case cases[] = {{5, 4, 1397, 854}, {4, 4, 1319, 904}, {9, 2, 440, 2711}, {0, 4, 1047, 1139},
                        {11, 4, 1976, 603}, {0, 0, 262 / 4 + 0, 0}, {9, 6, 7040, 169}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.note << " octave " << c.octave);
    if (c.divisor == 0) {
      EXPECT_EQ(notePitch(c.note, c.octave), 65);  // 4186 / 64 = 65.4, the lowest
      continue;
    }
    EXPECT_EQ(notePitch(c.note, c.octave), c.pitch);
    EXPECT_EQ(toneDivisor(c.pitch), c.divisor);
  }
}

TEST_F(ToneTest, NotesBecomeSoundingAndSilentParts) {
  const auto parts = partsOf("l9 f c4. e");
  struct Want {
    int kind, ticks, divisor;
  };
  // L9: D 88 -> 77 + 11 -> 115 + 16 ticks; C4 dotted: D 300 -> 262 + 37 -> 393 + 55;
  // E at the default length 9 again.
  const Want want[] = {{1, 115, 854}, {0, 16, 18}, {1, 393, 1139}, {0, 55, 18}, {1, 115, 904}, {0, 16, 18}};
  ASSERT_EQ(parts.size(), std::size(want));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parts[i].num("kind"), want[i].kind);
    EXPECT_EQ(parts[i].num("ticks"), want[i].ticks);
    EXPECT_EQ(parts[i].num("divisor"), want[i].divisor);
  }
  // After the tune the speaker is off and the timer has its normal rate.
  EXPECT_FALSE(sim.speakerOn());
  EXPECT_EQ(sim.timerPeriod(), systemTickCycles);
}

TEST_F(ToneTest, ALongTuneWaitsForRoomInTheQueue) {
  // 25 notes make 50 parts, more than the 38 the queue holds.
  const auto parts = partsOf("L64" + std::string(25, 'C'));
  ASSERT_EQ(parts.size(), 50u);
  for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i].num("kind"), i % 2 == 0 ? 1 : 0);
  // Back to back: each part starts when the one before ran out.
  for (std::size_t i = 1; i < parts.size(); ++i)
    EXPECT_NEAR(parts[i].t - parts[i - 1].t, parts[i - 1].num("ticks") * toneTickCycles / double(timerHz), 1e-6);
}

TEST_F(ToneTest, TheSystemClockKeepsItsRateDuringATune) {
  const std::uint32_t before = systemTickCount();
  const std::uint64_t start = sim.now();
  playTune("L1CCC");
  while (toneTickInstalled()) sim.idle();
  const double elapsed = static_cast<double>(sim.now() - start);
  EXPECT_NEAR(systemTickCount() - before, elapsed / systemTickCycles, 1.0);
  EXPECT_TRUE(sim.finish());
}

TEST_F(ToneTest, BadMusicCommandsAreIllegalFunctionCalls) {
  struct Case {
    const char* tune;
    bool fails;
  };
  const Case cases[] = {
      {"L", true},   {"L0", true},  {"L65", true}, {"C65", true}, {"B#", true}, {"C-", true}, {"E#", true},
      {"F-", true},  {"X", true},   {"L9FFFFL5FL4E", false},      {"c d\te", false}, {"A-G+C#", false}, {"B+", true},
      {"C0", false}, {"L64C64", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tune);
    resetRuntime();
    resetTone();
    resetTimer();
    EXPECT_EQ(errorFrom([&] {
                playTune(c.tune);
                stopTone();
              }),
              c.fails ? "Illegal function call" : "");
  }
  EXPECT_TRUE(sim.finish());
}

}  // namespace
}  // namespace vw::test
