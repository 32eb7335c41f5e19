// The run-time's own rules: the 16-bit counters' overflow trap and the order
// of the ending's steps on the machine.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support.hpp"

namespace vw::test {
namespace {

class CounterTest : public ServiceTest {};

TEST_F(CounterTest, SixteenBitArithmeticTrapsExactlyBeyondItsRange) {
  struct Case {
    int value, addend;
    bool overflows;
  };
  const Case adds[] = {{32766, 1, false},   {32767, 1, true},   {32767, 0, false},      {-32768, -1, true},
                       {-32767, -1, false}, {0, 32767, false},  {1, 32767, true},       {-32768, 65535, false},
                       {-1, -32767, false}, {-2, -32767, true}, {32767, -65535, false}, {32767, -65536, true}};
  for (const Case& c : adds) {
    SCOPED_TRACE(testing::Message() << c.value << " + " << c.addend);
    resetRuntime();
    int result = 0;
    EXPECT_EQ(errorFrom([&] { result = checkedAdd(static_cast<std::int16_t>(c.value), c.addend); }),
              c.overflows ? "Overflow" : "");
    if (!c.overflows) {
      EXPECT_EQ(result, c.value + c.addend);
    }
  }
  // captionColumn = 40 - halfLength.
  const Case subtracts[] = {{40, -32727, false}, {40, -32728, true}, {-1, 32767, false}, {-2, 32767, true}};
  for (const Case& c : subtracts) {
    SCOPED_TRACE(testing::Message() << c.value << " - " << c.addend);
    resetRuntime();
    int result = 0;
    EXPECT_EQ(errorFrom([&] { result = checkedSubtract(c.value, static_cast<std::int16_t>(c.addend)); }),
              c.overflows ? "Overflow" : "");
    if (!c.overflows) {
      EXPECT_EQ(result, c.value - c.addend);
    }
  }
}

TEST_F(CounterTest, TheLogicsCountersTrapAtTheirLimit) {
  // Each counter one below and at 32,767, then its increment.
  resetRuntime();
  saver().tickCount = 32766;
  EXPECT_EQ(errorFrom([] { onTick(); }), "");
  EXPECT_EQ(saver().tickCount, 32767);
  EXPECT_EQ(errorFrom([] { onTick(); }), "Overflow");
  EXPECT_EQ(sim.reportedErrors().back(), "Overflow in onTick step 2");

  struct Case {
    std::int16_t SaverState::*counter;
    void (*routine)();
    const char* place;
  };
  const Case cases[] = {
      {&SaverState::boltCount, mainCycle, "Overflow in mainCycle step 1"},
      {&SaverState::captionSlot, showNextCaption, "Overflow in showNextCaption step 2"},
      {&SaverState::colourToggle, showNextCaption, "Overflow in showNextCaption step 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    resetAll();
    setScreenMode(12);
    saver().*c.counter = 32767;
    EXPECT_EQ(errorFrom(c.routine), "Overflow");
    EXPECT_EQ(sim.reportedErrors().back(), c.place);
  }
}

// The simulated machine, every call passed on; the tests below change a few.
class MachineOver : public Platform {
 public:
  explicit MachineOver(SimPlatform& sim) : sim_(sim) {}
  bool openGraphics() override { return sim_.openGraphics(); }
  void closeGraphics() override { sim_.closeGraphics(); }
  void restoreMachine() override { sim_.restoreMachine(); }
  void setTimerPeriod(std::uint32_t cycles) override { sim_.setTimerPeriod(cycles); }
  void setToneDivisor(std::uint16_t divisor) override { sim_.setToneDivisor(divisor); }
  void setSpeaker(bool on) override { sim_.setSpeaker(on); }
  void maskInterrupts() override { sim_.maskInterrupts(); }
  void unmaskInterrupts() override { sim_.unmaskInterrupts(); }
  void idle() override { sim_.idle(); }
  TimeOfDay timeOfDay() override { return sim_.timeOfDay(); }
  bool stdinIsConsole() override { return sim_.stdinIsConsole(); }
  bool stdoutIsConsole() override { return sim_.stdoutIsConsole(); }
  int readStdinByte() override { return sim_.readStdinByte(); }
  void writeError(std::string_view line) override { sim_.writeError(line); }

 protected:
  SimPlatform& sim_;
};

// Every call that the ending makes written down in order, and what the
// machine was doing when the display was given back.
class TracedMachine final : public MachineOver {
 public:
  using MachineOver::MachineOver;
  std::vector<std::string> steps;
  bool speakerOnAtTextMode = true;
  std::uint32_t timerPeriodAtTextMode = 0;

  void closeGraphics() override {
    steps.push_back("text mode");
    speakerOnAtTextMode = sim_.speakerOn();
    timerPeriodAtTextMode = sim_.timerPeriod();
    sim_.closeGraphics();
  }
  void restoreMachine() override {
    steps.push_back("machine restored");
    sim_.restoreMachine();
  }
  void setTimerPeriod(std::uint32_t cycles) override {
    steps.push_back("timer " + std::to_string(cycles));
    sim_.setTimerPeriod(cycles);
  }
  void setSpeaker(bool on) override {
    steps.push_back(on ? "speaker on" : "speaker off");
    sim_.setSpeaker(on);
  }
};

std::size_t lastIndexOf(const std::vector<std::string>& steps, const std::string& step) {
  const auto it = std::find(steps.rbegin(), steps.rend(), step);
  return it == steps.rend() ? steps.size() : static_cast<std::size_t>(steps.rend() - it - 1);
}

TEST(EndingOrder, TheSpeakerFallsSilentBeforeTheDisplayIsGivenBack) {
  // A Break in the tune (no prompt: standard input redirected), a key at the
  // first key check, and the time limit in the middle of the tune.
  struct Case {
    const char* key;
    double at, limit;
    bool console;
  };
  for (Case c : {Case{"ctrl+pause", 0.5, 10, false}, Case{"x", 3.0, 12, true}, Case{"", 0, 1.0, false}}) {
    SCOPED_TRACE(c.key);
    SimOptions o = c.console ? SimOptions{} : quietOptions();
    o.endCycle = secondsToCycles(c.limit);
    if (*c.key) o.keys.push_back(keyAt(c.at, c.key));
    SimPlatform sim(o);
    ASSERT_TRUE(sim.prepare());
    TracedMachine machine(sim);
    EXPECT_EQ(runSaver(machine, sim), 0);
    ASSERT_TRUE(sim.finish());
    const auto& s = machine.steps;
    const std::size_t text = lastIndexOf(s, "text mode"), off = lastIndexOf(s, "speaker off"),
                      rate = lastIndexOf(s, "timer 65536"), restored = lastIndexOf(s, "machine restored");
    ASSERT_LT(text, s.size());
    ASSERT_LT(off, s.size());
    ASSERT_LT(restored, s.size());
    EXPECT_LT(off, text);
    if (rate < s.size()) {
      EXPECT_LT(rate, text);
    }
    EXPECT_LT(text, restored);
    EXPECT_EQ(restored, s.size() - 1);  // the last step before the exit
    EXPECT_FALSE(machine.speakerOnAtTextMode);
    EXPECT_EQ(machine.timerPeriodAtTextMode, systemTickCycles);
  }
}

// Standard input a pipe whose writer sends one byte at a given time (never,
// when it is 0).
class PipeMachine final : public MachineOver {
 public:
  PipeMachine(SimPlatform& sim, double byteAt) : MachineOver(sim), byteAt_(byteAt > 0 ? secondsToCycles(byteAt) : 0) {}
  int reads = 0;
  bool stdinIsConsole() override { return false; }
  int readStdinByte() override {
    ++reads;
    if (byteAt_ == 0 || sim_.now() < byteAt_ || sent_) return noByteYet;
    sent_ = true;
    return 'p';
  }

 private:
  std::uint64_t byteAt_;
  bool sent_ = false;
};

TEST(StdinPipe, AKeyCheckBeforeTheFirstByteFindsNoKeyAndTheRunGoesOn) {
  struct Case {
    double byteAt, breakAt;  // 0: none
  };
  // The byte at 12 s; no byte and a Break at 10.5 s.
  for (Case c : {Case{12.0, 0}, Case{0, 10.5}}) {
    SCOPED_TRACE(c.byteAt);
    TempDir dir;
    SimOptions o;
    o.endCycle = secondsToCycles(30);
    o.logPath = dir.file("log");
    if (c.breakAt > 0) o.keys.push_back(keyAt(c.breakAt, "ctrl+pause"));
    SimPlatform sim(o);
    ASSERT_TRUE(sim.prepare());
    PipeMachine machine(sim, c.byteAt);
    EXPECT_EQ(runSaver(machine, sim), 0);
    ASSERT_TRUE(sim.finish());
    const auto log = parseLog(readFile(dir.file("log")));
    const auto exits = only(log, "exit");
    ASSERT_EQ(exits.size(), 1u);
    const auto ticks = only(log, "tick");
    // One bolt a tick from the end of the hold, a key check after each.
    const auto bolts = only(log, "bolt");
    ASSERT_GE(ticks.size(), 7u);
    if (c.breakAt > 0) {
      EXPECT_EQ(exits[0].str("reason"), "break");
      EXPECT_NEAR(exits[0].t, 10.5, 1e-6);
    } else {
      EXPECT_EQ(exits[0].str("reason"), "key");
      // Ends at the key check after the first tick past the byte.
      double firstAfter = 0;
      for (const auto& t : ticks)
        if (t.t >= c.byteAt) {
          firstAfter = t.t;
          break;
        }
      EXPECT_NEAR(exits[0].t, firstAfter, 1e-6);
    }
    EXPECT_GE(bolts.size(), 3u);
    EXPECT_EQ(machine.reads, static_cast<int>(bolts.size()) - (c.breakAt > 0 ? 1 : 0));
  }
}

}  // namespace
}  // namespace vw::test
