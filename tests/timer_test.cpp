/*
 * Drives the tick event and the Break and Pause keys by hand, with no real clock or keyboard. The
 * tests call systemTick to let time pass and keyInterrupt to press keys, then serviceEvents or
 * checkBreak as the program's check points. Handlers count their runs in a variable of this file,
 * while requests and the pause are read from timerState. Ticks alone run no handler: a due event
 * waits for serviceEvents, so each test chooses where delivery may happen.
 */
#include "services/timer.hpp"

#include <cstdint>
#include <initializer_list>
#include <iomanip>
#include <string>
#include <utility>
#include <vector>

#include "tests/support.hpp"

namespace vw::test {
namespace {

int runs = 0;
int expiriesInHandler = 0;
void countRun() { ++runs; }
// A handler during which the clock expires once more.
void slowHandler() {
  ++runs;
  // Eighteen ticks are one period of the one-second event, so a value of 3 lets 54 ticks pass
  // while the handler is still running.
  for (int i = 0; i < expiriesInHandler; ++i)
    for (int t = 0; t < 18; ++t) systemTick();
  serviceEvents();  // its own check points deliver nothing
}

class TimerTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The counters outlive a test, so they are cleared here for the next one.
    runs = 0;
    expiriesInHandler = 0;
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) systemTick();
  }
  void armOneSecond(EventHandler h = countRun) {
    enableTickEvent();
    armTickEvent(1, h);
  }
};

TEST(TicksForSeconds, IsEighteenPointTwoPerSecondRounded) {
  // At 18.2 ticks a second, 2 seconds are 36.4 and give 36, while 3 are 54.6 and give 55.
  const std::pair<int, std::uint32_t> cases[] = {{1, 18}, {2, 36},   {3, 55},    {4, 73},
                                                 {5, 91}, {10, 182}, {60, 1092}, {86400, 1572480}};
  for (auto [seconds, ticks] : cases) EXPECT_EQ(ticksForSeconds(seconds), ticks) << seconds;
}

TEST_F(TimerTest, PeriodOutsideOneSecondToOneDayIsRefused) {
  // 0 and 86401 lie just outside the range; 86400, a whole day, is the last period taken.
  for (int bad : {0, -1, 86401}) {
    resetRuntime();
    EXPECT_EQ(errorFrom([&] { armTickEvent(bad, countRun); }), "Illegal function call") << bad;
  }
  resetRuntime();
  EXPECT_EQ(errorFrom([] { armTickEvent(86400, countRun); }), "");
}

TEST_F(TimerTest, FirstEventOnTheEighteenthTickAfterArming) {
  enableTickEvent();
  ticks(100);  // the initial hour-long period: nothing falls due
  serviceEvents();
  EXPECT_EQ(runs, 0);
  // Arming starts a fresh count: the 100 ticks before it bring the first event no nearer, so 17
  // more are too few and the 18th is enough.
  armTickEvent(1, countRun);
  ticks(17);
  serviceEvents();
  EXPECT_EQ(runs, 0);
  ticks(1);
  serviceEvents();
  EXPECT_EQ(runs, 1);
  // The period repeats without being armed again.
  ticks(18);
  serviceEvents();
  EXPECT_EQ(runs, 2);
}

TEST_F(TimerTest, ExpiriesBetweenCheckPointsCollapse) {
  armOneSecond();
  // Five periods pass with no check point, yet one run is owed, not five; the second serviceEvents
  // finds nothing left.
  ticks(18 * 5);
  serviceEvents();
  serviceEvents();
  EXPECT_EQ(runs, 1);
}

TEST_F(TimerTest, AnExpiryDuringTheHandlerGivesOneMoreRunLater) {
  // Three expiries inside the handler also collapse into one owed run.
  expiriesInHandler = 3;
  armOneSecond(slowHandler);
  ticks(18);
  serviceEvents();
  EXPECT_EQ(runs, 1);
  // The event is on again once the handler has returned, which lets the owed run come at the next
  // check point.
  EXPECT_EQ(timerState().eventState.load(), EventState::On);
  // Without this the second run would let the clock expire again and a third run would follow.
  expiriesInHandler = 0;
  serviceEvents();
  EXPECT_EQ(runs, 2);
  serviceEvents();
  EXPECT_EQ(runs, 2);
}

TEST_F(TimerTest, NothingIsDeliveredOnceTheEndingHasBegun) {
  armOneSecond();
  ticks(18);
  // The event is already due here, so stopping must hold back a waiting run, not just later ones.
  stopTimerEvents();
  serviceEvents();
  EXPECT_EQ(runs, 0);
}

TEST_F(TimerTest, EnableDoesNotRestartARunningCountdown) {
  armOneSecond();
  ticks(10);
  // The 10 ticks before this and the 8 after make the 18 of one period. Had enabling restarted the
  // count, 10 would still be missing.
  enableTickEvent();
  ticks(8);
  serviceEvents();
  EXPECT_EQ(runs, 1);
}

// Key sequences through the line check.
const ScanEvent ctrlDown{prefixNone, scan::ctrl}, ctrlUp{prefixNone, scan::ctrl | releaseBit};
const ScanEvent numLockDown{prefixNone, scan::numLock}, numLockUp{prefixNone, scan::numLock | releaseBit};
// Break has the code of Scroll Lock and differs by its prefix, so the prefix has to be kept when
// events are compared.
const ScanEvent breakDown{prefixGrey, scan::scrollLock}, breakUp{prefixGrey, scan::scrollLock | releaseBit};
const ScanEvent aDown{prefixNone, 0x1E}, aUp{prefixNone, 0x9E};

TEST_F(TimerTest, BreakAndPauseKeysAreTakenAsRequests) {
  checkBreak();  // attaches the keyboard side
  for (ScanEvent e : {ctrlDown, breakDown, breakUp, ctrlUp}) keyInterrupt(e);
  EXPECT_TRUE(timerState().breakRequest.load());
  EXPECT_EQ(keysWaiting(), 0u);
  // A request stays set until it is taken, so the test clears it before trying the next key.
  timerState().breakRequest = false;
  for (ScanEvent e : {ctrlDown, numLockDown, numLockUp, ctrlUp}) keyInterrupt(e);
  EXPECT_TRUE(timerState().pauseRequest.load());
  // Num Lock pressed for a pause must not also switch its lock.
  EXPECT_FALSE(keyboardState().flags.numLock);
  timerState().pauseRequest = false;
  // The Pause key has a prefix of its own and needs no Ctrl, which was let go above.
  keyInterrupt({prefixPause, scan::numLock});
  EXPECT_TRUE(timerState().pauseRequest.load());
  timerState().pauseRequest = false;
  // With Alt held they are ordinary keys.
  for (ScanEvent e : {ScanEvent{prefixNone, scan::alt}, ctrlDown, breakDown}) keyInterrupt(e);
  EXPECT_FALSE(timerState().breakRequest.load());
}

TEST_F(TimerTest, OnlyCtrlWithoutAltMakesBreakAndPause) {
  // Break and Pause are Ctrl held and Alt not held; Shift changes nothing.
  const ScanEvent leftAlt{prefixNone, scan::alt}, rightAlt{prefixGrey, scan::alt};
  const ScanEvent leftShift{prefixNone, 0x2A}, rightCtrl{prefixGrey, scan::ctrl};
  struct Case {
    const char* name;
    std::vector<ScanEvent> held;  // pressed, in this order, before the key
    bool request;
  };
  // Ctrl and Alt come in both orders and from both sides, since the rule is about what is held
  // when the key arrives, not which went down last.
  const Case cases[] = {
      {"ctrl", {ctrlDown}, true},
      {"right ctrl", {rightCtrl}, true},
      {"shift ctrl", {leftShift, ctrlDown}, true},
      {"ctrl then left alt", {ctrlDown, leftAlt}, false},
      {"left alt then ctrl", {leftAlt, ctrlDown}, false},
      {"ctrl then right alt", {ctrlDown, rightAlt}, false},
      {"right alt then right ctrl", {rightAlt, rightCtrl}, false},
      {"alt alone", {leftAlt}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    for (const bool pause : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (pause ? " num lock" : " break"));
      resetAll();
      // The keyboard side is attached anew after each reset.
      checkBreak();
      for (const ScanEvent& e : c.held) keyInterrupt(e);
      keyInterrupt(pause ? numLockDown : breakDown);
      // Both requests are checked each time, so a key that raises the wrong one is caught too.
      EXPECT_EQ(timerState().pauseRequest.load(), pause && c.request);
      EXPECT_EQ(timerState().breakRequest.load(), !pause && c.request);
    }
  }
}

TEST_F(TimerTest, WhilePausedKeysEndThePauseOrChangeNothing) {
  checkBreak();
  timerState().paused = true;
  struct Case {
    ScanEvent event;
    bool endsPause;
  };
  const Case cases[] = {
      {ctrlDown, false},
      {ctrlUp, false},
      {{prefixNone, scan::leftShift}, false},
      {numLockDown, false},
      {numLockUp, false},
      {{prefixNone, scan::capsLock}, false},
      {{prefixNone, scan::alt}, false},
      {{prefixGrey, scan::insert}, false},
      {{prefixPause, scan::numLock}, false},
      {aDown, true},
      {aUp, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.event.prefix) << ":" << int(c.event.code));
    // A case that ends the pause would otherwise leave the next one running unpaused.
    timerState().paused = true;
    resetKeyboard();
    keyInterrupt(c.event);
    EXPECT_EQ(!timerState().paused, c.endsPause);
    // The key that ends a pause is used up by it: A is not left waiting for the program.
    EXPECT_EQ(keysWaiting(), 0u);
    EXPECT_FALSE(keyboardState().flags.numLock);
    EXPECT_FALSE(keyboardState().flags.capsLock);
  }
  // Ctrl with Break ends a pause rather than the run (once the Alt of the
  // cases above is let go).
  resetKeyboard();
  timerState().paused = true;
  // An Alt still held would make the next keys Ctrl, Alt and Break, which do not end a pause.
  // Letting it go leaves the pause on, unlike the release of an ordinary key such as A.
  keyInterrupt({prefixNone, scan::alt | releaseBit});
  EXPECT_TRUE(timerState().paused);
  keyInterrupt(ctrlDown);
  keyInterrupt(breakDown);
  EXPECT_FALSE(timerState().paused);
  EXPECT_FALSE(timerState().breakRequest.load());
}

TEST_F(TimerTest, WhilePausedCtrlAltBreakIsNoBreak) {
  // Break is Ctrl held and Alt not held; while paused Alt and Scroll Lock are
  // taken and change nothing, whether Alt went down before the pause or in it.
  const ScanEvent altDown{prefixNone, scan::alt}, altUp{prefixNone, scan::alt | releaseBit};
  const ScanEvent rightAltDown{prefixGrey, scan::alt}, rightAltUp{prefixGrey, scan::alt | releaseBit};
  const ScanEvent scrollDown{prefixNone, scan::scrollLock};
  struct Case {
    const char* what;
    std::vector<ScanEvent> beforePause, duringPause;
    bool endsPause;
  };
  // The two Alt keys are followed separately: letting go of the right one while the left is down
  // still counts as Alt held. Keys pressed before the pause count as held within it.
  const Case cases[] = {
      {"Alt in the pause", {}, {ctrlDown, altDown, breakDown, breakUp}, false},
      {"right Alt in the pause", {}, {rightAltDown, ctrlDown, scrollDown}, false},
      {"Alt from before", {altDown}, {ctrlDown, breakDown}, false},
      {"Alt let go in the pause", {}, {altDown, altUp, ctrlDown, breakDown}, true},
      {"right Alt let go, left still held", {}, {altDown, rightAltDown, rightAltUp, ctrlDown, breakDown}, false},
      {"Ctrl with Break", {}, {ctrlDown, breakDown}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetTimer();
    resetKeyboard();
    checkBreak();
    for (ScanEvent e : c.beforePause) keyInterrupt(e);
    timerState().paused = true;
    for (ScanEvent e : c.duringPause) keyInterrupt(e);
    EXPECT_EQ(!timerState().paused, c.endsPause);
    // Holds for the cases that end the pause as well: that Break is spent on the pause.
    EXPECT_FALSE(timerState().breakRequest.load());
    EXPECT_EQ(keysWaiting(), 0u);
    EXPECT_FALSE(keyboardState().flags.scrollLock);
  }
  // After the pause, Alt let go: Ctrl with Break is a Break again.
  resetTimer();
  resetKeyboard();
  checkBreak();
  timerState().paused = true;
  // Alt goes down inside the pause and A ends it, so the release below arrives after the pause and
  // must still clear the Alt taken during it.
  for (ScanEvent e : {altDown, aDown}) keyInterrupt(e);
  EXPECT_FALSE(timerState().paused);
  for (ScanEvent e : {altUp, ctrlDown, breakDown}) keyInterrupt(e);
  EXPECT_TRUE(timerState().breakRequest.load());
}

TEST_F(TimerTest, ChecksWithNothingDueChangeNothing) {
  armOneSecond();
  for (int i = 0; i < 1000; ++i) {
    serviceEvents();
    checkBreak();
  }
  EXPECT_EQ(runs, 0);
  // One second is 18 ticks and none has passed: check points, however many, do not count the
  // period down.
  EXPECT_EQ(timerState().countdownTicks.load(), 18u);
}

}  // namespace
}  // namespace vw::test
