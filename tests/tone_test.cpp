#include "services/tone.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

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
  const Case cases[] = {{5, 4, 1397, 854},  {4, 4, 1319, 904},      {9, 2, 440, 2711}, {0, 4, 1047, 1139},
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

TEST(NoteTable, EveryNoteOfEveryOctave) {
  // The octave-6 pitches halved per octave down, halves rounded up: checked
  // as f = floor((2 * table + 2^s) / 2^(s+1)), and the divisor d as the
  // largest whole number with d * f <= 1,193,180.
  const int octaveSix[12] = {4186, 4435, 4699, 4978, 5274, 5588, 5920, 6272, 6645, 7040, 7459, 7902};
  for (int octave = 0; octave <= 6; ++octave)
    for (int note = 0; note < 12; ++note) {
      SCOPED_TRACE(testing::Message() << "note " << note << " octave " << octave);
      const int s = 6 - octave;
      const double exact = octaveSix[note] / std::pow(2.0, s);
      const int pitch = notePitch(note, octave);
      EXPECT_TRUE(pitch - 0.5 <= exact && exact < pitch + 0.5) << pitch << " for " << exact;
      const long d = toneDivisor(pitch);
      EXPECT_LE(d * pitch, 1193180);
      EXPECT_GT((d + 1) * pitch, 1193180);
    }
  // Where the timer's real rate would give another divisor: E of octave 0,
  // 82 Hz, is 1,193,180 / 82 = 14,550.98 but 1,193,182 / 82 = 14,551.
  EXPECT_EQ(notePitch(4, 0), 82);
  EXPECT_EQ(toneDivisor(82), 14550);
  // Halves: E of octave 5 is 2637 exactly, of octave 4 1318.5 -> 1319,
  // C# of octave 0 is 69.297 -> 69.
  EXPECT_EQ(notePitch(4, 5), 2637);
  EXPECT_EQ(notePitch(4, 4), 1319);
  EXPECT_EQ(notePitch(1, 0), 69);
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

// The tone ticks after which the logic can see something new, for a platform
// that runs them ahead of it: the opening tune's parts (115 + 16 ticks four
// times, 210 + 30, 262 + 37) each begin at one, the tune stops at the one
// after its last; the foreground wait's condition (at most one note to
// begin, at most one tick left) turns true in the last tick of each part
// from the fifth F's on. Nothing else: no event runs, no ending counts ticks.
// While an ending's prompt counts system ticks, each passed-on one is seen.
TEST_F(ToneTest, OnlyTheToneTicksThatChangeWhatTheLogicSeesChangeItsState) {
  const int lengths[] = {115, 16, 115, 16, 115, 16, 115, 16, 210, 30, 262, 37};
  for (const bool ending : {false, true}) {
    SCOPED_TRACE(ending ? "ending" : "running");
    resetTone();
    resetTimer();
    timerState().ending = ending;
    toneState().foreground = false;  // queued only: the test runs the tone ticks
    playTune("L9FFFFL5FL4E");
    std::vector<int> want;
    int start = 1;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
      want.push_back(start);
      if (i >= 8) want.push_back(start + lengths[i] - 1);
      start += lengths[i];
    }
    want.push_back(start);  // the stop
    if (ending) {
      for (int k = 32; k < start; k += 32) want.push_back(k);
    }
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    std::vector<int> changed;
    for (int tick = 1; toneTickInstalled(); ++tick) {
      const std::uint64_t before = observableTimerState();
      timerInterrupt();
      if (observableTimerState() != before) changed.push_back(tick);
    }
    EXPECT_EQ(changed, want);
    if (!ending) {
      EXPECT_EQ(changed.size(), 17u);  // of 1,064 tone ticks
    }
  }
  resetTimer();
}

// The foreground wait's condition holds for one tone tick at a time (the
// last of a part, from the fifth F's on). A sound callback may run past that
// tick before the logic looks: the wait still ends at the logic's next look,
// not a part later. Each case lets the ticks run up to the first such tick
// and then some more, the logic looking only after them.
TEST_F(ToneTest, AForegroundWaitEndsAtTheNextLookAfterItsTickPassedUnseen) {
  // The fifth F's last tick: 4 x (115 + 16) + 210.
  const int firstEnd = 4 * (115 + 16) + 210;
  struct Case {
    int ticks;          // run before the logic looks
    bool conditionNow;  // the condition itself at that look
  };
  const Case cases[] = {{firstEnd - 1, false}, {firstEnd, true}, {firstEnd + 1, false}, {firstEnd + 29, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    resetTone();
    resetTimer();
    toneState().foreground = false;  // queued only: the test runs the tone ticks
    playTune("L9FFFFL5FL4E");
    toneState().foregroundReached = false;  // where a foreground wait begins
    for (int tick = 0; tick < c.ticks; ++tick) timerInterrupt();
    EXPECT_EQ(foregroundWaitOver(), c.ticks >= firstEnd);
    // The condition alone, as the logic saw it before: over only in its tick.
    EXPECT_EQ(toneState().notStarted.load() <= 1 && toneState().ticksLeft.load() <= 1, c.conditionNow);
  }
  resetTimer();
}

TEST_F(ToneTest, BadMusicCommandsAreIllegalFunctionCalls) {
  struct Case {
    const char* tune;
    bool fails;
  };
  const Case cases[] = {
      {"L", true},       {"L0", true},      {"L65", true}, {"C65", true}, {"B#", true},
      {"C-", true},      {"E#", true},      {"F-", true},  {"X", true},   {"L9FFFFL5FL4E", false},
      {"c d\te", false}, {"A-G+C#", false}, {"B+", true},  {"C0", false}, {"L64C64", false},
      {"", false},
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
