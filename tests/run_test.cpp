// Whole runs of the saver on the simulated machine.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/graphics.hpp"
#include "tests/support.hpp"

namespace vw::test {
namespace {

constexpr double cycleSeconds = 1.0 / timerHz;

SimOptions withSeconds(double seconds) {
  SimOptions o;
  o.endCycle = secondsToCycles(seconds);
  return o;
}

double firstTime(const std::vector<LogEvent>& log, const std::string& event) {
  for (const auto& e : log)
    if (e.event == event) return e.t;
  return std::nan("");
}

TEST(RunTest, SplashShowsTenLinesAndTheHomeBolt) {
  SimOptions o = withSeconds(0.5);
  const RunResult run = runRecorded(o);
  EXPECT_EQ(run.status, 0);
  const char* expected[10] = {
      "                 Voltwing Screen Saver v0.5a",         "", "", "", splashLines[4], splashLines[5],
      "                 View source.txt to see source code.", "", "", ""};
  // The bolt's cells (columns 1-12, rows 1-9) do not read as text; compare
  // from column 18 on, where every visible character stands.
  for (int row = 1; row <= 10; ++row) {
    SCOPED_TRACE(row);
    std::string line = textRow(run.lastScreen, row);
    std::string want = expected[row - 1];
    EXPECT_EQ(line.size() > 17 ? line.substr(17) : "", want.size() > 17 ? want.substr(17) : "");
  }
  EXPECT_EQ(std::string(splashLines[4]).size(), 65u);
  EXPECT_EQ(std::string(splashLines[5]).size(), 75u);
  for (int row = 11; row <= 30; ++row) EXPECT_EQ(textRow(run.lastScreen, row), "") << row;
  // Everything on the screen is yellow, and the home bolt is the figure at
  // offset 0: its 3,876 pixels inside x 0-89, y 0-130.
  int bolt = 0;
  for (int y = 0; y < screenHeight; ++y)
    for (int x = 0; x < screenWidth; ++x) {
      const auto p = run.lastScreen[static_cast<std::size_t>(y) * screenWidth + static_cast<std::size_t>(x)];
      ASSERT_TRUE(p == 0 || p == 14);
      if (x < 90 && y < 131) bolt += p == 14;
    }
  EXPECT_EQ(bolt, 332 + 3544);
}

TEST(RunTest, ArgumentsAndErrorsEndWithTheirStatus) {
  // A failing step reports its place and ends with status 1.
  SimOptions o = withSeconds(5);
  TempDir dir;
  o.logPath = dir.file("log");
  SimPlatform sim(o);
  ASSERT_TRUE(sim.prepare());
  setPlatform(&sim);
  setRunLog(&sim);
  resetAll();
  int status = -1;
  try {
    setScreenMode(12);
    setPlace("test step 1");
    raiseError(illegalFunctionCall);
  } catch (const ProgramEnd& end) {
    status = end.status;
  }
  EXPECT_EQ(status, 1);
  ASSERT_EQ(sim.reportedErrors().size(), 1u);
  EXPECT_EQ(sim.reportedErrors()[0], "Illegal function call in test step 1");
  EXPECT_EQ(textRow(displayState().surface, 1), "Illegal function call in test step 1");
  EXPECT_EQ(textRow(displayState().surface, 2), "Hit any key to return to system");
  ASSERT_TRUE(sim.finish());
  const auto log = parseLog(readFile(o.logPath));
  const auto exits = only(log, "exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].num("status"), 1);
  EXPECT_EQ(exits[0].str("reason"), "error");
  EXPECT_EQ(only(log, "error").at(0).num("number"), 5);
}

TEST(RunTest, AnErrorWithoutTheGraphicsModePromptsOnTheConsole) {
  // The display could not be had: the message on standard error, the prompt
  // as text on the console, where it waits for its key.
  SimOptions o = withSeconds(5);
  o.keys.push_back(keyAt(2.0, "a"));
  SimPlatform sim(o);
  setPlatform(&sim);
  setRunLog(&sim);
  resetAll();
  int status = -1;
  try {
    setPlace("showSplash step 1");
    raiseError(illegalFunctionCall);
  } catch (const ProgramEnd& end) {
    status = end.status;
  }
  EXPECT_EQ(status, 1);
  ASSERT_EQ(sim.reportedErrors().size(), 1u);
  EXPECT_EQ(sim.reportedErrors()[0], "Illegal function call in showSplash step 1");
  EXPECT_EQ(sim.consoleText(), "Hit any key to return to system\n");
  EXPECT_GE(sim.seconds(), 2.0);  // it waited for the key
  EXPECT_LT(sim.seconds(), 3.0);
}

TEST(RunTest, TheTunePlaysItsTwelvePartsAndReturnsEarly) {
  SimPlatform sim(withSeconds(10));
  setPlatform(&sim);
  setRunLog(&sim);
  resetAll();
  setScreenMode(12);
  playTune(openingTune);
  // Playback began at cycle 0; the first part started on tone tick 1 and the
  // call returns 733 tone ticks later.
  EXPECT_EQ(sim.now(), 734u * toneTickCycles);
  EXPECT_EQ(toneState().notStarted.load(), 1);
  EXPECT_EQ(toneState().ticksLeft.load(), 1);
  // The event armed now falls due on the 18th system tick from here.
  const std::uint32_t before = systemTickCount();
  enableTickEvent();
  armTickEvent(1, onTick);
  for (;;) {
    serviceEvents();
    if (saver().tickCount != 0) break;
    sim.idle();
  }
  EXPECT_EQ(systemTickCount() - before, 18u);
  EXPECT_FALSE(toneTickInstalled());
}

TEST(RunTest, TunePartsAndTicksFollowTheirTimes) {
  const RunResult run = runRecorded(withSeconds(8));
  const auto tones = only(run.log, "tone");
  struct Part {
    int kind, ticks, divisor;
  };
  const Part parts[12] = {{1, 115, 854}, {0, 16, 18}, {1, 115, 854}, {0, 16, 18}, {1, 115, 854}, {0, 16, 18},
                          {1, 115, 854}, {0, 16, 18}, {1, 210, 854}, {0, 30, 18}, {1, 262, 904}, {0, 37, 18}};
  ASSERT_EQ(tones.size(), 12u);
  int tick = 1;  // the tone tick on which each part starts
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tones[i].num("kind"), parts[i].kind);
    EXPECT_EQ(tones[i].num("ticks"), parts[i].ticks);
    EXPECT_EQ(tones[i].num("divisor"), parts[i].divisor);
    EXPECT_NEAR(tones[i].t, tick * toneTickCycles * cycleSeconds, 1e-6);
    tick += parts[i].ticks;
  }
  EXPECT_EQ(tick - 1, 1063);
  // Six events from arming, 5.88 s to 5.93 s give or take the tune's tick;
  // the hold ends with the sixth and the generator is seeded right then.
  const auto ticks = only(run.log, "tick");
  ASSERT_GE(ticks.size(), 6u);
  const double armed = 734 * toneTickCycles * cycleSeconds;
  EXPECT_GE(ticks[0].t - armed, 17 * systemTickCycles * cycleSeconds - 0.055);
  EXPECT_LE(ticks[0].t - armed, 18 * systemTickCycles * cycleSeconds + 0.055);
  for (int i = 1; i < 6; ++i) EXPECT_NEAR(ticks[i].t - ticks[i - 1].t, 18 * systemTickCycles * cycleSeconds, 1e-6);
  EXPECT_DOUBLE_EQ(firstTime(run.log, "seed"), ticks[5].t);
}

// The time of the seeding, found from a first run; a second run starts so that
// the clock reads `target` hundredths there.
std::uint32_t startForSeedAt(std::uint32_t target) {
  const RunResult probe = runRecorded(withSeconds(8));
  const double seedAt = firstTime(probe.log, "seed");
  const auto cycles = secondsToCycles(seedAt);
  const auto hundredths = static_cast<std::uint32_t>(cycles * 100 / timerHz);
  return (target + 8640000 - hundredths) % 8640000;
}

TEST(RunTest, SeedingAtMidnightAndAtNoonGivesTheKnownFirstBolts) {
  struct Case {
    std::uint32_t seedHundredths;
    double state;
    int x, y;
  };
  for (Case c : {Case{0, 0, 489, 172}, Case{4320050, 0x58F500, 512, 7}}) {
    SCOPED_TRACE(c.seedHundredths);
    SimOptions o = withSeconds(9);
    o.startHundredths = startForSeedAt(c.seedHundredths);
    const RunResult run = runRecorded(o);
    const auto seed = only(run.log, "seed");
    ASSERT_EQ(seed.size(), 1u);
    EXPECT_NEAR(seed[0].num("timeOfDay"), c.seedHundredths / 100.0, 1e-9);
    EXPECT_EQ(seed[0].num("state"), c.state);
    const auto bolts = only(run.log, "bolt");
    ASSERT_FALSE(bolts.empty());
    EXPECT_EQ(bolts[0].num("x"), c.x);
    EXPECT_EQ(bolts[0].num("y"), c.y);
    EXPECT_EQ(bolts[0].num("picks"), 1);
  }
}

TEST(RunTest, CaptionsComeEveryTenthPassInTurn) {
  const RunResult run = runRecorded(withSeconds(420));
  const auto captions = only(run.log, "caption");
  ASSERT_GE(captions.size(), 25u);
  // The first caption comes after nine bolts of the cycle.
  int boltsBefore = 0;
  for (const auto& e : run.log) {
    if (e.event == "caption") break;
    boltsBefore += e.event == "bolt";
  }
  EXPECT_EQ(boltsBefore, 9);
  struct Want {
    std::size_t index;
    int slot, colour, column;
    std::string text;
  };
  const Want wants[] = {
      {0, 1, 12, 28, std::string(captionOfSlot(1))},   {1, 2, 9, 24, std::string(captionOfSlot(2))},
      {3, 4, 9, 26, std::string(captionOfSlot(4))},    {20, 21, 12, 30, std::string(captionOfSlot(21))},
      {22, 23, 12, 27, std::string(captionOfSlot(7))}, {23, 24, 9, 32, std::string(captionOfSlot(8))},
      {24, 1, 12, 28, std::string(captionOfSlot(1))},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.index);
    EXPECT_EQ(captions[w.index].num("slot"), w.slot);
    EXPECT_EQ(captions[w.index].num("colour"), w.colour);
    EXPECT_EQ(captions[w.index].num("column"), w.column);
    EXPECT_EQ(captions[w.index].str("text"), w.text);
  }
  // Each caption stands alone for six events, then the pass's bolt follows.
  const auto ticks = only(run.log, "tick");
  for (std::size_t i = 0; i + 1 < ticks.size(); ++i)
    EXPECT_NEAR(ticks[i + 1].t - ticks[i].t, 18 * 65536 * cycleSeconds, 1e-6);
  // One bolt per event in the cycle, none during a caption's hold.
  const auto bolts = only(run.log, "bolt");
  for (const auto& b : bolts) {
    EXPECT_GE(b.num("x"), 0);
    EXPECT_LE(b.num("x"), 551);
    EXPECT_GE(b.num("y"), 0);
    EXPECT_LE(b.num("y"), 350);
    EXPECT_LE(b.num("picks"), 17);
  }
}

TEST(RunTest, CaptionTextsHaveTheirLengthsAndRoundedColumns) {
  const int lengths[24] = {24, 33, 29, 27, 48, 31, 26, 15, 22, 25, 24, 39,
                           29, 24, 29, 25, 42, 25, 27, 22, 21, 28, 26, 15};
  const int columns[24] = {28, 24, 26, 26, 16, 24, 27, 32, 29, 28, 28, 20,
                           26, 28, 26, 28, 19, 28, 26, 29, 30, 26, 27, 32};
  for (int slot = 1; slot <= 24; ++slot) {
    SCOPED_TRACE(slot);
    const std::string_view text = captionOfSlot(slot);
    EXPECT_EQ(static_cast<int>(text.size()), lengths[slot - 1]);
    EXPECT_EQ(40 - roundToInt(static_cast<float>(text.size()) / 2.0f), columns[slot - 1]);
    for (char c : text) EXPECT_TRUE(c >= 32 && c <= 126);
  }
  EXPECT_EQ(captionOfSlot(23), captionOfSlot(7));
  EXPECT_EQ(captionOfSlot(24), captionOfSlot(8));
}

TEST(RunTest, RoundToIntTakesHalvesToEven) {
  const std::pair<float, int> cases[] = {{7.5f, 8},   {10.5f, 10}, {12.5f, 12}, {13.5f, 14},
                                         {16.5f, 16}, {-2.5f, -2}, {3.4f, 3}};
  for (auto [v, want] : cases) EXPECT_EQ(roundToInt(v), want) << v;
}

// When a run ended through a key, and why.
struct Ending {
  double t;
  std::string reason;
};
Ending endingOf(const RunResult& run) {
  const auto exits = only(run.log, "exit");
  EXPECT_EQ(exits.size(), 1u);
  return exits.empty() ? Ending{0, ""} : Ending{exits[0].t, exits[0].str("reason")};
}

TEST(RunTest, KeysEndTheRunAtTheKeyCheckAfterTheTick) {
  // The first bolt stands from the end of the hold to the next event.
  const RunResult plain = runRecorded(withSeconds(30));
  const auto ticks = only(plain.log, "tick");
  ASSERT_GE(ticks.size(), 20u);
  const double firstBolt = ticks[5].t;
  struct Case {
    std::string key;
    bool ends;
  };
  const Case cases[] = {
      {"a", true},           {"f1", true},     {"up", true},        {"kp8", true},
      {"enter", true},       {"alt+x", true},  {"shift+f1", true},  {"ctrl+left", true},
      {"alt+esc", false},    {"kp5", false},   {"ctrl+up", false},  {"alt+kp2+kp5+kp3", false},
      {"alt+kp6+kp5", true}, {"shift", false}, {"capslock", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    SimOptions o = withSeconds(30);
    o.keys.push_back(keyAt(firstBolt + 0.3, c.key));
    const RunResult run = runRecorded(o);
    EXPECT_EQ(run.status, 0);
    const Ending end = endingOf(run);
    if (c.ends) {
      EXPECT_EQ(end.reason, "key");
      EXPECT_NEAR(end.t, ticks[6].t, 1e-9);
    } else {
      EXPECT_EQ(end.reason, "time-limit");
    }
  }
}

TEST(RunTest, AKeyDuringACaptionEndsAfterItsHoldBoltAndTick) {
  const RunResult plain = runRecorded(withSeconds(40));
  const auto captions = only(plain.log, "caption");
  ASSERT_FALSE(captions.empty());
  const auto ticks = only(plain.log, "tick");
  // The caption is shown right after a tick; its hold ends six ticks later,
  // then the pass's bolt stands until the next tick, where the key is seen.
  std::size_t at = 0;
  while (at < ticks.size() && ticks[at].t < captions[0].t) ++at;
  ASSERT_LT(at + 8, ticks.size());
  SimOptions o = withSeconds(40);
  o.keys.push_back(keyAt(captions[0].t + 1.5, "space"));
  const RunResult run = runRecorded(o);
  const Ending end = endingOf(run);
  EXPECT_EQ(end.reason, "key");
  EXPECT_NEAR(end.t, ticks[at + 7].t, 1e-9);
  // The bolt of that pass was drawn when the hold ended.
  const auto bolts = only(run.log, "bolt");
  ASSERT_FALSE(bolts.empty());
  EXPECT_NEAR(bolts.back().t, ticks[at + 6].t, 1e-9);
}

TEST(RunTest, TwoQuickKeysEndAtTheFirstAndLeaveTheSecond) {
  SimOptions o = withSeconds(30);
  o.keys.push_back(keyAt(9.0, "a"));
  o.keys.push_back(keyAt(9.1, "b"));
  TempDir dir;
  o.logPath = dir.file("log");
  SimPlatform sim(o);
  ASSERT_TRUE(sim.prepare());
  EXPECT_EQ(runSaver(sim, sim), 0);
  ASSERT_TRUE(sim.finish());
  ASSERT_EQ(keysWaiting(), 1u);
  EXPECT_EQ(readKey()->ascii, 'b');
}

TEST(RunTest, RedirectedInputEndsAtTheFirstKeyCheck) {
  TempDir dir;
  const std::string empty = dir.file("empty"), full = dir.file("full"), nul = dir.file("nul");
  std::ofstream(empty).close();
  std::ofstream(full) << "xyz";
  std::ofstream(nul) << '\0';  // a byte like any other: a one-character key
  const RunResult plain = runRecorded(withSeconds(20));
  const auto ticks = only(plain.log, "tick");
  for (auto [path, reason] : {std::pair{empty, "stdin-end"}, {full, "key"}, {nul, "key"}}) {
    SimOptions o = withSeconds(20);
    o.stdinPath = path;
    const RunResult run = runRecorded(o);
    EXPECT_EQ(run.status, 0);
    const Ending end = endingOf(run);
    EXPECT_EQ(end.reason, reason);
    EXPECT_NEAR(end.t, ticks[6].t, 1e-9);
  }
}

TEST(RunTest, BreakPrintsItsMessageAndPromptThenEndsOnAKey) {
  SimOptions o = withSeconds(30);
  o.keys.push_back(keyAt(10.2, "ctrl+pause"));
  o.keys.push_back(keyAt(12.0, "q"));
  const RunResult run = runRecorded(o);
  EXPECT_EQ(run.status, 0);
  const Ending end = endingOf(run);
  EXPECT_EQ(end.reason, "break");
  EXPECT_NEAR(end.t, 12.0, 1e-6);
  // The screen was cleared at the tick before; "*Break*" stands at the cursor
  // (row 1, column 1) and the prompt on the next row.
  EXPECT_EQ(textRow(run.lastScreen, 1).substr(0, 7), "*Break*");
  EXPECT_EQ(textRow(run.lastScreen, 2), "Hit any key to return to system");
  EXPECT_EQ(only(run.log, "break").size(), 1u);

  // With standard input redirected there is no prompt and no key wait.
  TempDir dir;
  std::ofstream(dir.file("in")).close();
  SimOptions quiet = withSeconds(30);
  quiet.stdinPath = dir.file("in");
  quiet.keys.push_back(keyAt(3.0, "ctrl+scrolllock"));
  const RunResult q = runRecorded(quiet);
  EXPECT_EQ(endingOf(q).reason, "break");
  EXPECT_NEAR(endingOf(q).t, 3.0, 1e-6);
  EXPECT_EQ(textRow(q.lastScreen, 11), "*Break*");
  EXPECT_EQ(textRow(q.lastScreen, 12), "");
}

TEST(RunTest, PauseHoldsEverythingAndAddsAtMostOneEvent) {
  SimOptions o = withSeconds(40);
  o.keys.push_back(keyAt(10.2, "pause"));
  o.keys.push_back(keyAt(25.0, "a"));
  const RunResult run = runRecorded(o);
  const auto pauses = only(run.log, "pause"), resumes = only(run.log, "resume");
  ASSERT_EQ(pauses.size(), 1u);
  ASSERT_EQ(resumes.size(), 1u);
  EXPECT_NEAR(resumes[0].t, 25.0, 1e-6);
  int ticksDuring = 0, ticksRightAfter = 0;
  for (const auto& e : only(run.log, "tick")) {
    ticksDuring += e.t > pauses[0].t && e.t < resumes[0].t;
    ticksRightAfter += e.t >= resumes[0].t && e.t < resumes[0].t + 0.05;
  }
  EXPECT_EQ(ticksDuring, 0);
  EXPECT_EQ(ticksRightAfter, 1);
  // The key that ended the pause was taken: the run goes on to its limit.
  EXPECT_EQ(endingOf(run).reason, "time-limit");
}

TEST(RunTest, AnEventDueDuringAPauseComesAtTheCheckPointAfterIt) {
  // Pauses in the start-up hold, in a bolt's wait and in a caption's hold,
  // each spanning expiries: the one event they add is delivered at the very
  // moment the pause ends, and the clock's rhythm goes on from before.
  const RunResult plain = runRecorded(withSeconds(40));
  const double caption = only(plain.log, "caption").at(0).t;
  const double period = 18.0 * systemTickCycles / timerHz;
  struct Case {
    double pause, resume;
  };
  for (Case c : {Case{3.5, 6.0}, Case{10.2, 25.0}, Case{caption + 1.3, caption + 3.7}, Case{12.5, 12.9}}) {
    SCOPED_TRACE(testing::Message() << "pause " << c.pause << " to " << c.resume);
    SimOptions o = withSeconds(40);
    o.keys.push_back(keyAt(c.pause, "pause"));
    o.keys.push_back(keyAt(c.resume, "a"));
    const RunResult run = runRecorded(o);
    ASSERT_EQ(only(run.log, "resume").size(), 1u);
    const double resumed = only(run.log, "resume")[0].t;
    EXPECT_NEAR(resumed, c.resume, 1e-6);
    const auto ticks = only(run.log, "tick");
    std::size_t after = 0;
    while (after < ticks.size() && ticks[after].t < resumed) ++after;
    ASSERT_LT(after + 1, ticks.size());
    ASSERT_GT(after, 0u);
    // The pause spanned an expiry exactly when the grid of the clock had a
    // point inside it.
    const double lastBefore = ticks[after - 1].t;
    const bool spanned = lastBefore + period < resumed;
    if (spanned) {
      EXPECT_DOUBLE_EQ(ticks[after].t, resumed);
    } else {
      EXPECT_NEAR(ticks[after].t, lastBefore + period, 1e-6);
    }
    // The next expiry keeps the grid of the ticks before the pause.
    const double grid = std::fmod(ticks[after + 1].t - lastBefore, period);
    EXPECT_TRUE(grid < 1e-6 || period - grid < 1e-6) << grid;
  }
}

TEST(RunTest, CtrlBreakWhilePausedEndsThePauseAndASecondEndsTheRun) {
  SimOptions o = withSeconds(40);
  o.keys.push_back(keyAt(10.2, "ctrl+numlock"));
  o.keys.push_back(keyAt(15.0, "ctrl+pause"));
  o.keys.push_back(keyAt(20.0, "ctrl+pause"));
  o.keys.push_back(keyAt(22.0, "x"));
  const RunResult run = runRecorded(o);
  ASSERT_EQ(only(run.log, "resume").size(), 1u);
  EXPECT_NEAR(only(run.log, "resume")[0].t, 15.0, 1e-6);
  ASSERT_EQ(only(run.log, "break").size(), 1u);
  EXPECT_NEAR(only(run.log, "break")[0].t, 20.0, 1e-6);
  EXPECT_EQ(endingOf(run).reason, "break");
}

TEST(RunTest, WhilePausedAltWithCtrlAndBreakChangesNothing) {
  // Ctrl+Alt+Scroll Lock is no Break: while paused, Scroll Lock and Alt are
  // taken and change nothing, so the pause lasts to the next key.
  struct Case {
    std::vector<std::pair<double, const char*>> keys;
  };
  const Case cases[] = {
      {{{10.2, "pause"}, {12.0, "ctrl+alt+scrolllock"}, {14.0, "a"}}},
      {{{10.2, "pause"}, {12.0, "alt+ctrl+pause"}, {14.0, "a"}}},
      {{{10.2, "ctrl+numlock"}, {12.0, "ralt+rctrl+scrolllock"}, {14.0, "a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys[1].second);
    SimOptions o = withSeconds(30);
    for (auto [at, key] : c.keys) o.keys.push_back(keyAt(at, key));
    const RunResult run = runRecorded(o);
    ASSERT_EQ(only(run.log, "resume").size(), 1u);
    EXPECT_NEAR(only(run.log, "resume")[0].t, 14.0, 1e-6);
    EXPECT_TRUE(only(run.log, "break").empty());
    EXPECT_EQ(endingOf(run).reason, "time-limit");
  }
}

TEST(RunTest, TheBreakEndingEmptiesTheKeyboardBufferEvenWithoutAPrompt) {
  // Keys typed in the hold wait in the buffer; the Break takes them all,
  // with the prompt (which empties it again before its key) or without.
  for (bool console : {false, true}) {
    SCOPED_TRACE(console ? "console" : "redirected");
    TempDir dir;
    std::ofstream(dir.file("in")).close();
    SimOptions o = withSeconds(20);
    if (!console) o.stdinPath = dir.file("in");
    o.keys.push_back(keyAt(3.0, "a"));
    o.keys.push_back(keyAt(3.1, "b"));
    o.keys.push_back(keyAt(4.0, "ctrl+pause"));
    if (console) o.keys.push_back(keyAt(6.0, "c"));
    o.logPath = dir.file("log");
    SimPlatform sim(o);
    ASSERT_TRUE(sim.prepare());
    EXPECT_EQ(runSaver(sim, sim), 0);
    ASSERT_TRUE(sim.finish());
    EXPECT_EQ(only(parseLog(readFile(dir.file("log"))), "exit").at(0).str("reason"), "break");
    EXPECT_EQ(keysWaiting(), 0u);
  }
}

TEST(RunTest, TheBoltAfterACaptionIsYellowAndFilledInsideItsOutline) {
  // The caption's colour goes back to 14 before the pass's bolt: its
  // outline is yellow and its fill stays inside it.
  const RunResult plain = runRecorded(withSeconds(40));
  const auto captions = only(plain.log, "caption");
  ASSERT_GE(captions.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The bolt drawn right after the caption's hold, before the next tick.
    const LogEvent* bolt = nullptr;
    for (const auto& e : plain.log)
      if (e.event == "bolt" && e.t > captions[i].t) {
        bolt = &e;
        break;
      }
    ASSERT_NE(bolt, nullptr);
    const RunResult run = runRecorded(withSeconds(bolt->t + 0.1));
    const int ox = static_cast<int>(bolt->num("x")), oy = static_cast<int>(bolt->num("y"));
    int yellowOutside = 0, yellowInside = 0;
    for (int y = 0; y < screenHeight; ++y)
      for (int x = 0; x < screenWidth; ++x) {
        const bool yellow =
            run.lastScreen[static_cast<std::size_t>(y) * screenWidth + static_cast<std::size_t>(x)] == 14;
        const bool inBox = x >= ox && x <= ox + 89 && y >= oy && y <= oy + 130;
        (inBox ? yellowInside : yellowOutside) += yellow;
      }
    EXPECT_EQ(yellowOutside, 0);
    // Outline and fill, less the caption pixels that block the fill (they
    // can only take from it).
    EXPECT_GT(yellowInside, 3000);
    EXPECT_LE(yellowInside, 332 + 3544);
    // The upper tip is an outline pixel.
    if (ox + 89 < screenWidth) {
      EXPECT_EQ(run.lastScreen[static_cast<std::size_t>(oy) * screenWidth + static_cast<std::size_t>(ox + 89)], 14);
    }
  }
}

TEST(RunTest, BreakDuringTheTuneCutsItOff) {
  // Without a prompt the ending comes at once and the tune stops there.
  TempDir dir;
  std::ofstream(dir.file("in")).close();
  SimOptions o = withSeconds(10);
  o.stdinPath = dir.file("in");
  o.keys.push_back(keyAt(0.5, "ctrl+pause"));
  const RunResult run = runRecorded(o);
  EXPECT_NEAR(endingOf(run).t, 0.5, 1e-6);
  EXPECT_EQ(endingOf(run).reason, "break");
  EXPECT_LT(only(run.log, "tone").size(), 12u);
  EXPECT_FALSE(toneTickInstalled());
}

TEST(RunTest, SameOptionsGiveTheSameRun) {
  SimOptions o = withSeconds(60);
  o.startHundredths = 4567890;
  const RunResult a = runRecorded(o), b = runRecorded(o);
  ASSERT_EQ(a.log.size(), b.log.size());
  for (std::size_t i = 0; i < a.log.size(); ++i) EXPECT_EQ(a.log[i].line, b.log[i].line);
}

}  // namespace
}  // namespace vw::test

namespace vw::test {
namespace {

TEST(RunFaults, AFloodOfKeysFillsTheBufferAndEndsAtTheNextKeyCheck) {
  TempDir dir;
  SimOptions o = withSeconds(60);
  // 200 keys, 50 a second, from the middle of the splash on.
  for (int i = 0; i < 200; ++i)
    o.keys.push_back(keyAt(3.0 + i * 0.02, std::string(1, static_cast<char>('a' + i % 26))));
  o.logPath = dir.file("log");
  SimPlatform sim(o);
  ASSERT_TRUE(sim.prepare());
  EXPECT_EQ(runSaver(sim, sim), 0);
  ASSERT_TRUE(sim.finish());
  const auto log = parseLog(readFile(dir.file("log")));
  const auto exits = only(log, "exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].str("reason"), "key");
  // The first key check comes after the first bolt's tick, at about 8.1 s.
  EXPECT_NEAR(exits[0].t, 8.14, 0.01);
  // One key was taken; the buffer kept the oldest ones that fitted.
  EXPECT_EQ(keysWaiting(), 14u);
  EXPECT_EQ(readKey()->ascii, 'b');
}

TEST(RunFaults, KeysDuringTheTuneAndTheHoldWaitForTheFirstKeyCheck) {
  for (double at : {0.3, 1.5}) {
    SCOPED_TRACE(at);
    SimOptions o = withSeconds(30);
    o.keys.push_back(keyAt(at, "x"));
    const RunResult run = runRecorded(o);
    EXPECT_EQ(only(run.log, "tone").size(), 12u);  // the tune plays out
    EXPECT_EQ(only(run.log, "bolt").size(), 1u);   // the first bolt, its tick, then the key check
    EXPECT_EQ(endingOf(run).reason, "key");
  }
}

TEST(RunFaults, PauseDuringTheTuneLetsTheTunePlayOn) {
  SimOptions o = withSeconds(30);
  o.keys.push_back(keyAt(0.3, "pause"));
  o.keys.push_back(keyAt(5.0, "space"));
  const RunResult run = runRecorded(o);
  const auto tones = only(run.log, "tone");
  ASSERT_EQ(tones.size(), 12u);
  // The tone tick runs on while the logic is paused.
  EXPECT_LT(tones.back().t, 2.0);
  ASSERT_EQ(only(run.log, "pause").size(), 1u);
  EXPECT_NEAR(only(run.log, "resume").at(0).t, 5.0, 1e-6);
  // Nothing was delivered during the pause, one event at most after it.
  const auto ticks = only(run.log, "tick");
  ASSERT_FALSE(ticks.empty());
  EXPECT_GE(ticks[0].t, 5.0);
}

}  // namespace
}  // namespace vw::test

namespace vw::test {
namespace {

TEST(RunFaults, BreakAndPauseDuringACaptionHold) {
  const RunResult plain = runRecorded(withSeconds(40));
  const auto captions = only(plain.log, "caption");
  ASSERT_FALSE(captions.empty());
  const double shown = captions[0].t;
  // Break during the hold: "*Break*" follows the caption on its screen.
  {
    SimOptions o = withSeconds(40);
    o.keys.push_back(keyAt(shown + 2.0, "ctrl+scrolllock"));
    o.keys.push_back(keyAt(shown + 3.0, "enter"));
    const RunResult run = runRecorded(o);
    EXPECT_EQ(endingOf(run).reason, "break");
    EXPECT_NEAR(endingOf(run).t, shown + 3.0, 1e-6);
    EXPECT_EQ(textRow(run.lastScreen, 13), "*Break*");
    EXPECT_EQ(textRow(run.lastScreen, 14), "Hit any key to return to system");
  }
  // A pause during the hold stretches it: the pass's bolt comes only after
  // the pause and the rest of the six events.
  {
    SimOptions o = withSeconds(60);
    o.keys.push_back(keyAt(shown + 2.0, "pause"));
    o.keys.push_back(keyAt(shown + 12.0, "shift+q"));
    const RunResult run = runRecorded(o);
    const auto bolts = only(run.log, "bolt");
    double firstAfter = 0;
    for (const auto& b : bolts)
      if (b.t > shown) {
        firstAfter = b.t;
        break;
      }
    EXPECT_GT(firstAfter, shown + 12.0);
    EXPECT_LT(firstAfter, shown + 12.0 + 5 * 0.99);
    EXPECT_EQ(endingOf(run).reason, "time-limit");
  }
}

}  // namespace
}  // namespace vw::test
