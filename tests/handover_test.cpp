// The timer hand-over between the clock and the sound device, driven by a
// fake clock, a fake device that pulls buffers when the test says so, and a
// model of the tone service. Every expectation is worked out here from the
// timer's arithmetic: 1,193,182 cycles a second, system ticks of 65,536
// cycles, tone ticks of 2,048 (32 to a system tick), 48,000 samples a second,
// sample s standing at cycle s * 1,193,182 / 48,000.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/real_platform.hpp"
#include "platform/core/timer_handover.hpp"
#include "services/keyboard.hpp"
#include "services/timer.hpp"

namespace vw::core {
namespace {

constexpr std::uint64_t hz = 1193182;
constexpr std::uint64_t rate = 48000;
constexpr std::uint64_t systemCycles = 65536;
constexpr std::uint64_t toneCycles = 2048;
constexpr std::uint64_t nsPerSecond = 1'000'000'000;
constexpr std::uint64_t ms = 1'000'000;

// Whole cycles elapsed at `ns` (the tests stay well below the 15 s at which
// the product would leave 64 bits).
std::uint64_t cycleAt(std::uint64_t ns) { return ns * hz / nsPerSecond; }
// The first nanosecond at which `cycle` has elapsed.
std::uint64_t nanosOf(std::uint64_t cycle) { return (cycle * nsPerSecond + hz - 1) / hz; }
// The first sample at or after `cycle` of an audio timeline.
std::uint64_t sampleOf(std::uint64_t cycle) { return (cycle * rate + hz - 1) / hz; }
// Where sample `s` of a device that started at `startNs` is due.
std::uint64_t nanosOfSample(std::uint64_t startNs, std::uint64_t s) { return startNs + s * nsPerSecond / rate; }

// Set on the thread that is inside a pull: the device's callback.
thread_local bool inCallback = false;

// Time stands still unless the test moves it. Unthreaded, a wait costs no
// time: the test decides when everything happens. Threaded, a wait really
// waits, until its condition holds or the test's time passes its deadline.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(bool threaded = false) : threaded_(threaded) {}
  std::uint64_t nowNanos() override { return now_.load(); }
  void set(std::uint64_t ns) {
    ASSERT_GE(ns, now_.load()) << "time never runs backwards";
    now_.store(ns);
  }
  void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint64_t deadlineNanos,
                 const std::function<bool()>& done) override {
    ++waits;
    if (inCallback) ++callbackWaits;
    if (!threaded_) return;
    while (!done() && now_.load() < deadlineNanos) cv.wait_for(lock, std::chrono::microseconds(200));
  }
  std::atomic<int> waits{0};
  std::atomic<int> callbackWaits{0};  // the device's, for the logic to look

 private:
  bool threaded_;
  std::atomic<std::uint64_t> now_{0};
};

// Counts samples instead of sounding: sample n of the stream holds n modulo
// 32,768, so the test sees where in a buffer anything happened.
class FakeSpeaker final : public SpeakerOutput {
 public:
  void setDivisor(std::uint16_t divisor) override { divisors.push_back(divisor); }
  void setGate(bool on) override { gate = on; }
  void render(std::int16_t* out, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int16_t>((rendered + i) % 32768);
    rendered += count;
  }
  std::atomic<std::uint64_t> rendered{0};
  std::vector<std::uint16_t> divisors;
  bool gate = false;
};

// A sound device that calls back only when the test pulls a buffer, as the
// SDL device would: with its lock held, and never while paused or closed.
class FakeDevice final : public AudioDevice {
 public:
  struct State {
    bool opens = true;
    bool open = false;
    bool paused = true;
    int opened = 0;
    AudioSink* sink = nullptr;
    std::recursive_mutex mutex;
  };
  explicit FakeDevice(State& state) : s_(state) {}
  bool open(AudioSink& sink) override {
    if (!s_.opens) return false;
    s_.open = true;
    s_.paused = true;
    s_.sink = &sink;
    ++s_.opened;
    return true;
  }
  void close() override { s_.open = false; }
  void setPaused(bool paused) override { s_.paused = paused; }
  void lock() override { s_.mutex.lock(); }
  void unlock() override { s_.mutex.unlock(); }

 private:
  State& s_;
};

// Pulls one buffer of `count` samples; false when the device would not call
// back (paused or closed).
bool pull(FakeDevice::State& device, std::size_t count, std::vector<std::int16_t>* out = nullptr) {
  std::lock_guard lock(device.mutex);
  if (!device.open || device.paused) return false;
  std::vector<std::int16_t> buffer(count, -1);
  inCallback = true;
  device.sink->fillAudio(buffer.data(), count);
  inCallback = false;
  if (out) out->insert(out->end(), buffer.begin(), buffer.end());
  return true;
}

// The tone service as the hand-over sees it: a tune of `toneTicks` tone ticks
// (the tone tick installed while it plays), every 32nd tone tick passed on as
// a system tick, the timer given back from inside the last one; and the
// countdown of a periodic event of `eventTicks` system ticks.
class ToneModel final : public TimerEntries {
 public:
  struct Delivery {
    std::uint64_t cycle;   // as the hand-over reports it
    std::uint64_t sample;  // samples the speaker had rendered before it
    std::uint64_t nanos;   // the clock when it was delivered
    bool audioThread;
  };

  void attach(TimerHandover& timer, FakeClock& clock, FakeSpeaker* speaker) {
    timer_ = &timer;
    clock_ = &clock;
    speaker_ = speaker;
  }
  // The tune starts as the tone service starts it: installed, then the period.
  void startTune(int toneTicks) {
    left_ = toneTicks;
    installed_.store(true);
    timer_->setTimerPeriod(toneTickCycles);
  }
  // The stop step of the ending, from the logic thread.
  void stopTune() {
    installed_.store(false);
    timer_->setTimerPeriod(systemTickCycles);
  }

  void timerInterrupt() override {
    if (installed_.load()) {
      tones.push_back(record());
      ++toneCount;
      if (--left_ == 0) {
        installed_.store(false);
        timer_->setTimerPeriod(systemTickCycles);
      }
      if (toneCount % 32 == 0) systemTick();
    } else {
      systemTick();
    }
  }
  void systemTick() override {
    systems.push_back(record());
    if (eventTicks == 0) return;
    if (--countdown_ == 0) {
      countdown_ = eventTicks;
      ++events;
    }
  }
  bool toneTickInstalled() override { return installed_.load(); }
  std::uint32_t systemTicksUntilDue() override { return eventTicks == 0 ? 1 : countdown_; }
  // Every tone tick and every event tells itself apart, unless the test
  // names the only tone ticks that do (in order).
  std::uint64_t observableState() override {
    const auto count = static_cast<std::uint64_t>(toneCount.load());
    std::uint64_t seen = count;
    if (!observableTicks.empty())
      seen = static_cast<std::uint64_t>(std::upper_bound(observableTicks.begin(), observableTicks.end(), count) -
                                        observableTicks.begin());
    return seen | static_cast<std::uint64_t>(events) << 32;
  }

  void startEvent(std::uint32_t ticks) {
    eventTicks = ticks;
    countdown_ = ticks;
  }

  std::vector<Delivery> tones, systems;
  std::vector<std::uint64_t> observableTicks;
  std::atomic<int> toneCount{0};
  std::uint32_t eventTicks = 0;
  int events = 0;

 private:
  Delivery record() {
    return {timer_->interruptCycle(), speaker_ ? speaker_->rendered.load() : 0, clock_->nowNanos(), inCallback};
  }
  TimerHandover* timer_ = nullptr;
  FakeClock* clock_ = nullptr;
  FakeSpeaker* speaker_ = nullptr;
  std::atomic<bool> installed_{false};
  int left_ = 0;
  std::uint32_t countdown_ = 0;
};

struct Rig {
  explicit Rig(bool withDevice = true, bool threaded = false) : clock(threaded) {
    auto speakerOwned = std::make_unique<FakeSpeaker>();
    speaker = speakerOwned.get();
    std::unique_ptr<AudioDevice> dev;
    if (withDevice) dev = std::make_unique<FakeDevice>(device);
    timer = std::make_unique<TimerHandover>(clock, model, std::move(dev), std::move(speakerOwned));
    model.attach(*timer, clock, speaker);
  }
  // Pulls buffers of the given sizes (cycled) as a device that began at
  // `startNs` asks for them, each when its first sample is due, until
  // `total` samples have gone; the logic's idle runs between buffers.
  void play(std::uint64_t startNs, const std::vector<std::size_t>& sizes, std::uint64_t total) {
    std::uint64_t pulled = 0;
    for (std::size_t i = 0; pulled < total; ++i) {
      const std::size_t n = std::min<std::uint64_t>(sizes[i % sizes.size()], total - pulled);
      clock.set(std::max(clock.nowNanos(), nanosOfSample(startNs, pulled)));
      const bool called = pull(device, n, &stream);
      ASSERT_TRUE(called) << "the device stopped being called at sample " << pulled;
      pulled += n;
      timer->logicLooked();
      while (timer->serviceTimer()) {
      }
      timer->logicLooks();
    }
  }
  // The logic's idle with the clock alone: wakes at each deadline, delivers
  // what is due, until `untilNs`. Returns the number of wake-ups.
  int idleUntil(std::uint64_t untilNs) {
    int wakes = 0;
    for (;;) {
      timer->logicLooked();
      while (timer->serviceTimer()) {
      }
      const std::uint64_t deadline = timer->wakeDeadline(clock.nowNanos());
      if (deadline > untilNs) break;
      clock.set(std::max(deadline, clock.nowNanos()));
      ++wakes;
    }
    clock.set(untilNs);
    while (timer->serviceTimer()) {
    }
    return wakes;
  }

  FakeClock clock;
  FakeDevice::State device;
  FakeSpeaker* speaker;
  ToneModel model;
  std::unique_ptr<TimerHandover> timer;
  std::vector<std::int16_t> stream;
};

// The tune of start-up: 1,063 tone ticks.
constexpr int tuneTicks = 1063;

void expectToneTicksOnTheirSamples(const Rig& rig, std::uint64_t installCycle, int count) {
  ASSERT_EQ(rig.model.tones.size(), static_cast<std::size_t>(count));
  for (int k = 1; k <= count; ++k) {
    const auto& t = rig.model.tones[static_cast<std::size_t>(k - 1)];
    const std::uint64_t c = static_cast<std::uint64_t>(k) * toneCycles;
    ASSERT_EQ(t.cycle, installCycle + c) << "tone tick " << k;
    ASSERT_TRUE(t.audioThread) << "tone tick " << k;
    ASSERT_EQ(t.sample, sampleOf(c)) << "tone tick " << k;
  }
}

// Every 32nd tone tick is a system tick, at the same cycle; then, from the
// last tone tick on, the clock's own system ticks.
void expectSystemTicksOfTune(const Rig& rig, std::uint64_t installCycle, int count, std::size_t after) {
  const std::size_t passed = static_cast<std::size_t>(count / 32);
  ASSERT_EQ(rig.model.systems.size(), passed + after);
  for (std::size_t j = 1; j <= passed; ++j)
    EXPECT_EQ(rig.model.systems[j - 1].cycle, installCycle + j * 32 * toneCycles) << "passed on " << j;
  const std::uint64_t end = installCycle + static_cast<std::uint64_t>(count) * toneCycles;
  for (std::size_t j = 1; j <= after; ++j) {
    const auto& s = rig.model.systems[passed + j - 1];
    EXPECT_EQ(s.cycle, end + j * systemCycles) << "after the tune " << j;
    EXPECT_FALSE(s.audioThread);
    // Never before its time.
    EXPECT_GE(s.nanos, nanosOf(s.cycle));
  }
}

// --- The callback as the timer ------------------------------------------------

struct BufferCase {
  const char* name;
  std::vector<std::size_t> sizes;
};

class CallbackSizes : public ::testing::TestWithParam<BufferCase> {};

TEST_P(CallbackSizes, ToneTicksLandOnTheirSamplesAndTheClockTakesOverAtTheEnd) {
  Rig rig;
  // Three system ticks and a bit into the run, as after the splash's drawing.
  const std::uint64_t startNs = 170'123'456;
  rig.clock.set(startNs);
  rig.idleUntil(startNs);
  ASSERT_EQ(rig.model.systems.size(), 3u);
  rig.model.systems.clear();
  const std::uint64_t install = cycleAt(startNs);
  rig.model.startTune(tuneTicks);
  EXPECT_FALSE(rig.device.paused);
  // The tune and a little more, then two seconds on the clock.
  const std::uint64_t tuneSamples = sampleOf(tuneTicks * toneCycles);
  rig.play(startNs, GetParam().sizes, tuneSamples + 3000);
  expectToneTicksOnTheirSamples(rig, install, tuneTicks);
  // The speaker rendered every sample it was asked for, in order.
  ASSERT_EQ(rig.stream.size(), tuneSamples + 3000);
  for (std::size_t i = 0; i < rig.stream.size(); ++i) ASSERT_EQ(rig.stream[i], static_cast<std::int16_t>(i % 32768));
  const std::uint64_t end = install + tuneTicks * toneCycles;
  const std::uint64_t untilNs = nanosOf(end) + 2 * nsPerSecond;
  rig.idleUntil(untilNs);
  const std::size_t after = static_cast<std::size_t>((cycleAt(untilNs) - end) / systemCycles);
  expectSystemTicksOfTune(rig, install, tuneTicks, after);
  // The device closes once the last samples have played.
  EXPECT_FALSE(rig.timer->deviceOpen());
}

INSTANTIATE_TEST_SUITE_P(HandOver, CallbackSizes,
                         ::testing::Values(BufferCase{"small", {64}}, BufferCase{"sdl", {512}},
                                           BufferCase{"large", {4096}},
                                           BufferCase{"irregular", {64, 4096, 333, 1000, 77, 2048, 129, 4000}}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(HandOver, TheDeviceKeepsPlayingWithoutInterruptsAfterTheHandBack) {
  Rig rig;
  rig.model.startTune(40);
  // One buffer holds the whole tune: the hand-back comes inside it.
  ASSERT_TRUE(pull(rig.device, 4096, &rig.stream));
  ASSERT_TRUE(pull(rig.device, 4096, &rig.stream));
  EXPECT_EQ(rig.model.tones.size(), 40u);
  EXPECT_EQ(rig.model.systems.size(), 1u);  // the 32nd
  EXPECT_EQ(rig.speaker->rendered.load(), 8192u);
  // The clock has the timer now: its next system tick is one period after
  // the last tone tick, however late the logic looks.
  rig.clock.set(nanosOf(40 * toneCycles + systemCycles) + 7 * ms);
  EXPECT_TRUE(rig.timer->audioDrives());  // until the logic's next pass takes it back
  EXPECT_TRUE(rig.timer->serviceTimer());
  EXPECT_FALSE(rig.timer->audioDrives());
  ASSERT_EQ(rig.model.systems.size(), 2u);
  EXPECT_EQ(rig.model.systems[1].cycle, 40 * toneCycles + systemCycles);
  EXPECT_FALSE(rig.timer->serviceTimer());
  // It lingers a second after what it holds has played: it ran two buffers
  // (8,192 samples) ahead of the clock.
  const std::uint64_t handBack = rig.clock.nowNanos();
  rig.clock.set(handBack + 1000 * ms);
  rig.timer->serviceTimer();
  EXPECT_TRUE(rig.timer->deviceOpen());
  rig.clock.set(handBack + nanosOf(8192 * hz / rate) + 1000 * ms);
  rig.timer->serviceTimer();
  EXPECT_FALSE(rig.timer->deviceOpen());
}

// A device that starts playing late: within the stall limit its timeline
// simply begins later; beyond it the clock has already taken the tune over.
// A server may take long to start a stream (an idle PulseAudio null sink up
// to two seconds): the tune starts with the device's first sample, and its
// timing follows.
TEST(HandOver, ADeviceThatStartsLateStartsTheTuneWithItsFirstSample) {
  Rig rig;
  rig.model.startTune(tuneTicks);
  // The logic looks for 400 ms before the first callback: nothing from the
  // clock while the device is meant to drive.
  for (std::uint64_t t = 0; t <= 400 * ms; t += 5 * ms) {
    rig.clock.set(t);
    EXPECT_FALSE(rig.timer->serviceTimer());
  }
  EXPECT_TRUE(rig.model.tones.empty());
  EXPECT_TRUE(rig.model.systems.empty());
  rig.play(400 * ms, {512}, sampleOf(tuneTicks * toneCycles) + 600);
  const std::uint64_t first = cycleAt(400 * ms);
  expectToneTicksOnTheirSamples(rig, first, tuneTicks);
  for (std::size_t j = 1; j <= 33; ++j) EXPECT_EQ(rig.model.systems[j - 1].cycle, first + j * 32 * toneCycles);
}

// A device that plays from its opening holds samples before the tune's: the
// tune's first sample plays after them, and so its timeline starts there.
TEST(HandOver, TheTuneStartsBehindWhatTheDeviceHolds) {
  Rig rig;
  EXPECT_FALSE(rig.device.paused);  // playing (silence) from the opening
  // The server takes 4,096 samples at once at 0 ms, then asks as they play.
  ASSERT_TRUE(pull(rig.device, 4096, &rig.stream));
  rig.clock.set(20 * ms);
  rig.model.startTune(tuneTicks);
  rig.play(0, {4096}, 4096 + sampleOf(tuneTicks * toneCycles) + 600);
  ASSERT_EQ(rig.model.tones.size(), static_cast<std::size_t>(tuneTicks));
  for (int k = 1; k <= tuneTicks; ++k) {
    const auto& t = rig.model.tones[static_cast<std::size_t>(k - 1)];
    const std::uint64_t c = static_cast<std::uint64_t>(k) * toneCycles;
    ASSERT_EQ(t.cycle, 4096 * hz / rate + c) << "tone tick " << k;
    ASSERT_EQ(t.sample, 4096 + sampleOf(c)) << "tone tick " << k;
  }
}

TEST(HandOver, ADeviceThatNeverStartsLeavesTheTuneToTheClock) {
  Rig rig;
  rig.clock.set(10 * ms);
  const std::uint64_t install = cycleAt(10 * ms);
  rig.model.startTune(tuneTicks);
  // Four seconds without a callback: the clock plays the tune from then on.
  const std::uint64_t stallNs = 10 * ms + 4 * nsPerSecond;
  const std::uint64_t moved = cycleAt(stallNs);
  const std::uint64_t untilNs = nanosOf(moved + tuneTicks * toneCycles) + nsPerSecond;
  for (std::uint64_t t = 10 * ms; t <= untilNs; t += ms) {
    rig.clock.set(t);
    while (rig.timer->serviceTimer()) {
    }
  }
  ASSERT_EQ(rig.model.tones.size(), static_cast<std::size_t>(tuneTicks));
  for (int k = 1; k <= tuneTicks; ++k) {
    const auto& t = rig.model.tones[static_cast<std::size_t>(k - 1)];
    ASSERT_EQ(t.cycle, moved + static_cast<std::uint64_t>(k) * toneCycles) << k;
    ASSERT_FALSE(t.audioThread);
    ASSERT_GE(t.nanos, nanosOf(t.cycle));
  }
  EXPECT_GT(moved, install);
  const std::uint64_t end = moved + tuneTicks * toneCycles;
  expectSystemTicksOfTune(rig, moved, tuneTicks, (cycleAt(untilNs) - end) / systemCycles);
  // The device is not used again: a second tune runs on the clock at once.
  EXPECT_TRUE(rig.device.paused);
  rig.model.tones.clear();
  const std::uint64_t again = rig.clock.nowNanos();
  rig.model.startTune(3);
  rig.clock.set(again + 10 * ms);
  while (rig.timer->serviceTimer()) {
  }
  ASSERT_EQ(rig.model.tones.size(), 3u);
  EXPECT_EQ(rig.model.tones[2].cycle, cycleAt(again) + 3 * toneCycles);
}

struct StallCase {
  const char* name;
  std::size_t buffer;
  std::uint64_t playedSamples;
};

class Stalls : public ::testing::TestWithParam<StallCase> {};

// The device stops calling back in the middle of the tune: four seconds
// after the end of what it played the clock takes over, the rest of the
// timeline moved on by that wait, and no tone tick is lost or given twice.
TEST_P(Stalls, TheClockGoesOnFromWhereTheAudioTimelineStood) {
  Rig rig;
  rig.clock.set(3 * ms);
  const std::uint64_t install = cycleAt(3 * ms);
  rig.model.startTune(tuneTicks);
  rig.play(3 * ms, {GetParam().buffer}, GetParam().playedSamples);
  const std::size_t byAudio = rig.model.tones.size();
  // The interrupts the audio ran: all those whose sample lies inside what it played.
  std::size_t expected = 0;
  // (One due right at the end of a buffer runs at that end.)
  while (sampleOf((expected + 1) * toneCycles) <= GetParam().playedSamples) ++expected;
  ASSERT_EQ(byAudio, expected);
  const std::uint64_t playedCycle = install + GetParam().playedSamples * hz / rate;
  const std::uint64_t reachedNs = nanosOf(playedCycle);
  // The logic looks every 5 ms.
  std::uint64_t t = rig.clock.nowNanos();
  while (!rig.device.paused && t < reachedNs + 5 * nsPerSecond) {
    t += 5 * ms;
    rig.clock.set(t);
    rig.timer->serviceTimer();
  }
  EXPECT_TRUE(rig.device.paused);
  EXPECT_GE(t, reachedNs + 4 * nsPerSecond);
  EXPECT_LT(t, reachedNs + 4 * nsPerSecond + 5 * ms + 1);
  EXPECT_EQ(rig.model.tones.size(), byAudio);
  const std::uint64_t moved = install + (cycleAt(t) - playedCycle);
  const std::uint64_t untilNs = nanosOf(moved + tuneTicks * toneCycles) + nsPerSecond;
  while (t < untilNs) {
    t += ms;
    rig.clock.set(t);
    while (rig.timer->serviceTimer()) {
    }
  }
  ASSERT_EQ(rig.model.tones.size(), static_cast<std::size_t>(tuneTicks));
  for (int k = 1; k <= tuneTicks; ++k) {
    const auto& tone = rig.model.tones[static_cast<std::size_t>(k - 1)];
    const bool byDevice = static_cast<std::size_t>(k) <= byAudio;
    ASSERT_EQ(tone.cycle, (byDevice ? install : moved) + static_cast<std::uint64_t>(k) * toneCycles) << k;
    ASSERT_EQ(tone.audioThread, byDevice) << k;
  }
  const std::uint64_t end = moved + tuneTicks * toneCycles;
  const std::size_t after = static_cast<std::size_t>((cycleAt(untilNs) - end) / systemCycles);
  ASSERT_EQ(rig.model.systems.size(), tuneTicks / 32 + after);
  for (std::size_t j = 1; j <= after; ++j)
    EXPECT_EQ(rig.model.systems[tuneTicks / 32 + j - 1].cycle, end + j * systemCycles);
  // A pull now finds the device paused.
  EXPECT_FALSE(pull(rig.device, 512));
}

INSTANTIATE_TEST_SUITE_P(HandOver, Stalls,
                         ::testing::Values(StallCase{"early", 512, 1024}, StallCase{"midTune", 512, 30000},
                                           StallCase{"midBuffer", 4096, 20000},
                                           StallCase{"beforeTheLastTick", 64, 87578}),
                         [](const auto& c) { return std::string(c.param.name); });

// The device goes for good in the middle of the tune (its sound server was
// killed): the clock takes over exactly where the audio timeline stood, so the
// rest of the tune keeps its cycles, and the device is not used again.
TEST(HandOver, ALostDeviceHandsTheTimerBackWhereItStood) {
  Rig rig;
  rig.clock.set(3 * ms);
  const std::uint64_t install = cycleAt(3 * ms);
  rig.model.startTune(tuneTicks);
  rig.play(3 * ms, {512}, 30000);
  const std::size_t byAudio = rig.model.tones.size();
  {
    std::lock_guard lock(rig.device.mutex);
    rig.device.sink->deviceLost();
  }
  const std::uint64_t untilNs = nanosOf(install + tuneTicks * toneCycles) + nsPerSecond;
  for (std::uint64_t t = rig.clock.nowNanos(); t < untilNs; t += ms) {
    rig.clock.set(t);
    while (rig.timer->serviceTimer()) {
    }
  }
  ASSERT_EQ(rig.model.tones.size(), static_cast<std::size_t>(tuneTicks));
  for (int k = 1; k <= tuneTicks; ++k) {
    const auto& tone = rig.model.tones[static_cast<std::size_t>(k - 1)];
    ASSERT_EQ(tone.cycle, install + static_cast<std::uint64_t>(k) * toneCycles) << k;
    const bool byDevice = static_cast<std::size_t>(k) <= byAudio;
    ASSERT_EQ(tone.audioThread, byDevice) << k;
    if (!byDevice) {
      ASSERT_GE(tone.nanos, nanosOf(tone.cycle)) << k;  // the clock, never early
    }
  }
  const std::uint64_t end = install + tuneTicks * toneCycles;
  expectSystemTicksOfTune(rig, install, tuneTicks, (cycleAt(untilNs) - end) / systemCycles);
  // A second tune runs on the clock.
  rig.model.tones.clear();
  const std::uint64_t again = rig.clock.nowNanos();
  rig.model.startTune(3);
  rig.clock.set(again + 10 * ms);
  while (rig.timer->serviceTimer()) {
  }
  ASSERT_EQ(rig.model.tones.size(), 3u);
  EXPECT_FALSE(rig.model.tones[0].audioThread);
}

// The ending cuts the tune off: the callback stops at once, the speaker keeps
// being rendered (silence is the renderer's business), and the clock's
// system ticks count from the moment of the cut.
TEST(HandOver, ATuneCutOffByTheEnding) {
  Rig rig;
  rig.model.startTune(tuneTicks);
  rig.play(0, {512}, 20000);
  const std::size_t played = rig.model.tones.size();
  const std::uint64_t cutNs = rig.clock.nowNanos() + 2 * ms;
  rig.clock.set(cutNs);
  rig.model.stopTune();
  EXPECT_FALSE(rig.timer->audioDrives());
  EXPECT_TRUE(rig.device.paused);
  // Were the device to call back once more, it would run no interrupt.
  rig.device.paused = false;
  ASSERT_TRUE(pull(rig.device, 4096));
  EXPECT_EQ(rig.model.tones.size(), played);
  const std::size_t systemsBefore = rig.model.systems.size();
  const std::uint64_t cut = cycleAt(cutNs);
  rig.idleUntil(nanosOf(cut + 3 * systemCycles));
  ASSERT_EQ(rig.model.systems.size(), systemsBefore + 3);
  for (std::size_t j = 1; j <= 3; ++j)
    EXPECT_EQ(rig.model.systems[systemsBefore + j - 1].cycle, cut + j * systemCycles);
  rig.timer->close();
  EXPECT_FALSE(rig.device.open);
}

// A system tick that fell due before the tune started and was not yet
// delivered still happens, once, at its own cycle, and not as a tone tick.
TEST(HandOver, TheOwedSystemTick) {
  for (const int due : {0, 1, 3}) {
    SCOPED_TRACE(due);
    Rig rig;
    rig.clock.set(nanosOf(2 * systemCycles));
    while (rig.timer->serviceTimer()) {
    }
    ASSERT_EQ(rig.model.systems.size(), 2u);
    // The logic is busy (drawing) while `due` more fall due.
    const std::uint64_t startNs = nanosOf((2 + static_cast<std::uint64_t>(due)) * systemCycles) + 1234;
    rig.clock.set(startNs);
    rig.model.startTune(100);
    EXPECT_TRUE(rig.model.tones.empty());
    for (int j = 0; j < due; ++j) EXPECT_TRUE(rig.timer->serviceTimer());
    EXPECT_FALSE(rig.timer->serviceTimer());
    ASSERT_EQ(rig.model.systems.size(), static_cast<std::size_t>(2 + due));
    for (int j = 0; j < due; ++j)
      EXPECT_EQ(rig.model.systems[static_cast<std::size_t>(2 + j)].cycle,
                (3 + static_cast<std::uint64_t>(j)) * systemCycles);
    EXPECT_TRUE(rig.model.tones.empty());
    rig.play(startNs, {512}, sampleOf(100 * toneCycles) + 10);
    expectToneTicksOnTheirSamples(rig, cycleAt(startNs), 100);
  }
}

// Without a sound device the clock plays the tune's tone ticks itself, and
// the timer comes back from inside the last one.
TEST(HandOver, ASilentMachineKeepsTheTuneOnTheClock) {
  Rig rig(false);
  EXPECT_FALSE(rig.timer->deviceOpen());
  rig.clock.set(1'000'000);
  const std::uint64_t install = cycleAt(1'000'000);
  rig.model.startTune(tuneTicks);
  const std::uint64_t untilNs = nanosOf(install + tuneTicks * toneCycles) + nsPerSecond;
  const int wakes = rig.idleUntil(untilNs);
  ASSERT_EQ(rig.model.tones.size(), static_cast<std::size_t>(tuneTicks));
  for (int k = 1; k <= tuneTicks; ++k) {
    const auto& t = rig.model.tones[static_cast<std::size_t>(k - 1)];
    ASSERT_EQ(t.cycle, install + static_cast<std::uint64_t>(k) * toneCycles) << k;
    // Delivered at the first nanosecond of its cycle: the wait aims exactly.
    ASSERT_EQ(t.nanos, nanosOf(t.cycle)) << k;
  }
  const std::uint64_t end = install + tuneTicks * toneCycles;
  const std::size_t after = (cycleAt(untilNs) - end) / systemCycles;
  expectSystemTicksOfTune(rig, install, tuneTicks, after);
  // One wake-up per tone tick, then one per system tick (no event counts).
  EXPECT_EQ(wakes, tuneTicks + static_cast<int>(after));
}

// A tune of `ticks` tone ticks with the device on a thread of its own, pulling
// buffers of changing sizes on its own schedule, and the logic's idle passes
// on this one: the tone count the logic saw after each pass.
std::vector<int> playOnTwoThreads(Rig& rig, int ticks) {
  rig.model.startTune(ticks);
  std::atomic<bool> finished{false};
  std::thread device([&] {
    const std::size_t sizes[] = {64, 4096, 333, 1000, 77, 2048};
    std::uint64_t pulled = 0;
    for (std::size_t i = 0; pulled < sampleOf(static_cast<std::uint64_t>(ticks) * toneCycles) + 4000; ++i) {
      const std::size_t n = sizes[i % std::size(sizes)];
      rig.clock.set(std::max(rig.clock.nowNanos(), nanosOfSample(0, pulled)));
      // A device thread wakes on its own schedule, not the logic's.
      std::this_thread::sleep_for(std::chrono::microseconds(i * 97 % 400));
      pull(rig.device, n);
      pulled += n;
    }
    // No wait of the logic outlasts the device.
    rig.clock.set(rig.clock.nowNanos() + nsPerSecond);
    finished.store(true);
  });
  std::vector<int> seen;
  // The passes of the logic's idle, each followed by a look at the state.
  while (!finished.load()) {
    rig.timer->logicLooked();
    rig.timer->serviceTimer();
    if (rig.timer->audioDrives()) {
      rig.timer->waitForAudio();
    } else {
      std::this_thread::yield();
    }
    rig.timer->logicLooks();
    seen.push_back(rig.model.toneCount.load());
    // The logic's own steps before its next idle take time too.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  device.join();
  return seen;
}

// The callback and the logic on two threads: after every interrupt the
// callback waits for the logic to look, so that the logic sees the state
// after each single tone tick (the tune's foreground wait ends in one).
TEST(HandOver, OnItsOwnThreadTheCallbackLetsTheLogicSeeEveryToneTick) {
  Rig rig(true, true);
  const std::vector<int> seen = playOnTwoThreads(rig, 300);
  ASSERT_EQ(rig.model.toneCount.load(), 300);
  std::vector<bool> looked(301, false);
  for (const int count : seen) looked[static_cast<std::size_t>(count)] = true;
  for (int k = 1; k <= 300; ++k) EXPECT_TRUE(looked[static_cast<std::size_t>(k)]) << "tone tick " << k;
  expectToneTicksOnTheirSamples(rig, 0, 300);
  rig.timer->serviceTimer();
  EXPECT_FALSE(rig.timer->audioDrives());
}

// Most tone ticks change nothing the logic can tell apart (a part's count
// goes down): after those the callback goes on without waking it. After
// each that does, the logic sees the state it left, and every tone tick
// keeps its exact cycle and sample.
TEST(HandOver, OnlyTheToneTicksThatChangeWhatTheLogicSeesWakeIt) {
  Rig rig(true, true);
  rig.model.observableTicks = {1, 40, 45, 130, 131, 250, 299, 300};
  const std::vector<int> seen = playOnTwoThreads(rig, 300);
  ASSERT_EQ(rig.model.toneCount.load(), 300);
  for (const std::uint64_t k : rig.model.observableTicks)
    EXPECT_NE(std::find(seen.begin(), seen.end(), static_cast<int>(k)), seen.end()) << "tone tick " << k;
  // One look for each but the last, whose hand-back ends the callback's turn.
  EXPECT_EQ(rig.clock.callbackWaits.load(), 7);
  expectToneTicksOnTheirSamples(rig, 0, 300);
}

// Unthreaded, buffer by buffer: the callback asks for a look only after the
// ticks that change something, whatever the buffers' sizes.
TEST_P(CallbackSizes, TheCallbackWaitsOnlyAfterTicksThatChangeSomething) {
  Rig rig;
  rig.model.observableTicks = {115, 131, 246, 262, 377, 393, 508, 524, 734, 764, 1026, 1063};
  rig.model.startTune(tuneTicks);
  rig.play(0, GetParam().sizes, sampleOf(tuneTicks * toneCycles) + 3000);
  expectToneTicksOnTheirSamples(rig, 0, tuneTicks);
  EXPECT_EQ(rig.clock.callbackWaits.load(), 11);
}

// --- Sleeping between the ticks that matter ---------------------------------

// With the periodic event running, the clock needs the logic awake only at
// the system tick that makes the event due; the ticks before it are delivered
// on waking, one per pass, each at its own cycle.
TEST(Sleep, OneWakeUpPerEventAndEveryTickAtItsCycle) {
  Rig rig(false);
  rig.model.startEvent(18);
  const std::uint64_t untilNs = 10 * nsPerSecond;
  const int wakes = rig.idleUntil(untilNs);
  const std::uint64_t ticks = cycleAt(untilNs) / systemCycles;
  ASSERT_EQ(rig.model.systems.size(), ticks);
  for (std::size_t j = 1; j <= ticks; ++j) {
    const auto& s = rig.model.systems[j - 1];
    ASSERT_EQ(s.cycle, j * systemCycles) << j;
    // Each event's tick is delivered at the first nanosecond of its cycle; the
    // ones before it with it.
    const std::uint64_t eventTick = (j + 17) / 18 * 18;
    if (eventTick * systemCycles <= cycleAt(untilNs)) {
      ASSERT_EQ(s.nanos, nanosOf(eventTick * systemCycles)) << j;
    }
  }
  EXPECT_EQ(rig.model.events, static_cast<int>(ticks / 18));
  EXPECT_EQ(wakes, static_cast<int>(ticks / 18));
}

// The same with the wait ended early (a key): what is due by then is
// delivered, and the next wait aims at the same tick as before.
TEST(Sleep, AnEarlyWakeDeliversWhatIsDueAndAimsAgainAtTheEvent) {
  Rig rig(false);
  rig.model.startEvent(18);
  const std::uint64_t aim = rig.timer->wakeDeadline(0);
  EXPECT_EQ(aim, nanosOf(18 * systemCycles));
  const std::uint64_t keyNs = 400 * ms;  // between ticks 7 and 8
  rig.clock.set(keyNs);
  int delivered = 0;
  while (rig.timer->serviceTimer()) ++delivered;
  EXPECT_EQ(delivered, static_cast<int>(cycleAt(keyNs) / systemCycles));
  EXPECT_EQ(delivered, 7);
  EXPECT_EQ(rig.timer->wakeDeadline(keyNs), aim);
  rig.clock.set(aim);
  while (rig.timer->serviceTimer()) ++delivered;
  EXPECT_EQ(delivered, 18);
  EXPECT_EQ(rig.model.events, 1);
}

struct LateCase {
  const char* name;
  std::uint64_t lateNs;
  bool dropped;
};

class LateWakes : public ::testing::TestWithParam<LateCase> {};

// A wake-up that comes late (a busy machine) still delivers every tick it
// aimed to catch up; one more than a second after its aim means a suspended
// machine, and the missed ticks are dropped, not delivered in a rush.
TEST_P(LateWakes, CatchUpOrDrop) {
  Rig rig(false);
  rig.model.startEvent(18);
  const std::uint64_t aim = rig.timer->wakeDeadline(0);
  const std::uint64_t wakeNs = aim + GetParam().lateNs;
  rig.clock.set(wakeNs);
  int delivered = 0;
  while (rig.timer->serviceTimer()) ++delivered;
  const int due = static_cast<int>(cycleAt(wakeNs) / systemCycles);
  if (GetParam().dropped) {
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(rig.model.systems[0].cycle, static_cast<std::uint64_t>(due) * systemCycles);
  } else {
    EXPECT_EQ(delivered, due);
    for (int j = 1; j <= due; ++j)
      EXPECT_EQ(rig.model.systems[static_cast<std::size_t>(j - 1)].cycle, static_cast<std::uint64_t>(j) * systemCycles);
  }
}

INSTANTIATE_TEST_SUITE_P(Sleep, LateWakes,
                         ::testing::Values(LateCase{"onTime", 0, false}, LateCase{"late70ms", 70 * ms, false},
                                           LateCase{"late900ms", 900 * ms, false},
                                           LateCase{"suspended", 3 * nsPerSecond, true}),
                         [](const auto& c) { return std::string(c.param.name); });

// Every tick counts while no event runs (the key prompt's pause counts
// them), and the wait never aims more than a second ahead.
TEST(Sleep, WithoutAnEventEveryTickWakesAndNoWaitExceedsASecond) {
  Rig rig(false);
  EXPECT_EQ(rig.timer->wakeDeadline(0), nanosOf(systemCycles));
  EXPECT_EQ(rig.idleUntil(nsPerSecond), static_cast<int>(hz / systemCycles));
  Rig slow(false);
  slow.model.startEvent(1000);
  const std::uint64_t aim = slow.timer->wakeDeadline(0);
  EXPECT_LE(aim, nsPerSecond);
  EXPECT_EQ(aim, nanosOf(hz / systemCycles * systemCycles));
}

// --- The services' side -------------------------------------------------------

TEST(Sleep, TheServicesCountTheTicksUntilTheEventIsDue) {
  resetTimer();
  EXPECT_EQ(systemTicksUntilDue(), 1u);  // nothing running
  enableTickEvent();
  armTickEvent(1, [] {});
  EXPECT_EQ(systemTicksUntilDue(), 18u);
  for (std::uint32_t left = 18; left > 1; --left) {
    systemTick();
    EXPECT_EQ(systemTicksUntilDue(), left - 1);
    EXPECT_FALSE(timerState().eventDue.load());
  }
  systemTick();
  EXPECT_TRUE(timerState().eventDue.load());
  EXPECT_EQ(systemTicksUntilDue(), 18u);
  stopTimerEvents();
  EXPECT_EQ(systemTicksUntilDue(), 1u);
  resetTimer();
}

// --- The real platform's idle, with a display whose waits the test plays -----

// A display backend that shows nothing and waits in the test's time: a wait
// lasts its timeout, or until the next key the test has planned.
class FakeDisplay final : public DisplayBackend {
 public:
  struct Plan {
    FakeClock* clock = nullptr;
    std::vector<std::uint64_t> keysAtNs;  // in order
    std::vector<int> timeouts;
    std::vector<std::uint64_t> wokeAtNs;
  };
  explicit FakeDisplay(Plan& plan) : plan_(plan) {}
  std::optional<LockStates> locksAtOpen() const override { return std::nullopt; }
  bool present(const Frame&) override { return false; }
  void pump(bool, Happenings& out) override {
    while (next_ < plan_.keysAtNs.size() && plan_.keysAtNs[next_] <= plan_.clock->nowNanos()) {
      out.keys.push_back({{prefixNone, 0x1e}, plan_.clock->nowNanos()});  // A pressed
      ++next_;
    }
  }
  bool wait(int timeoutMs) override {
    plan_.timeouts.push_back(timeoutMs);
    std::uint64_t until = plan_.clock->nowNanos() + static_cast<std::uint64_t>(timeoutMs) * ms;
    if (next_ < plan_.keysAtNs.size())
      until = std::min(until, std::max(plan_.keysAtNs[next_], plan_.clock->nowNanos()));
    plan_.clock->set(until);
    plan_.wokeAtNs.push_back(until);
    return false;
  }
  void close() override {}

 private:
  Plan& plan_;
  std::size_t next_ = 0;
};

int eventsRun = 0;

TEST(Sleep, TheRealIdleSleepsUntilTheEventAndAKeyEndsTheSleep) {
  FakeClock clock;
  FakeDisplay::Plan plan;
  plan.clock = &clock;
  plan.keysAtNs = {2'500 * ms};
  Devices devices;
  devices.displays.push_back([&plan] { return std::make_unique<FakeDisplay>(plan); });
  devices.clock = &clock;
  RealPlatform machine(std::move(devices));
  setPlatform(&machine);
  resetTimer();
  resetKeyboard();
  ASSERT_TRUE(machine.openGraphics());
  enableTickEvent();
  armTickEvent(1, [] { ++eventsRun; });
  eventsRun = 0;
  // The logic's tick wait, for four events.
  std::vector<std::uint64_t> eventNs;
  std::vector<std::uint32_t> ticksAtEvent;
  // A few passes an event; a broken sleep fails here instead of spinning on.
  for (int passes = 0; eventsRun < 4; ++passes) {
    ASSERT_LT(passes, 1000) << "four events did not come; " << eventsRun << " did";
    serviceEvents();
    if (static_cast<std::size_t>(eventsRun) > eventNs.size()) {
      eventNs.push_back(clock.nowNanos());
      ticksAtEvent.push_back(systemTickCount());
      continue;
    }
    machine.idle();
  }
  for (std::size_t e = 0; e < 4; ++e) {
    // The 18th, 36th, ... system tick, taken when it fell due.
    EXPECT_EQ(ticksAtEvent[e], 18 * (e + 1));
    // The waits are whole milliseconds: the first one at or after its time.
    EXPECT_EQ(eventNs[e], (nanosOf(18 * (e + 1) * systemCycles) + ms - 1) / ms * ms) << "event " << e + 1;
  }
  // One wait per event, but for the key at 2.5 s: it ended the third one,
  // and the wait after it aimed at the same event.
  ASSERT_EQ(plan.wokeAtNs.size(), 5u);
  EXPECT_EQ(plan.wokeAtNs[2], 2'500 * ms);
  EXPECT_TRUE(keyWaiting());
  EXPECT_EQ(plan.wokeAtNs[3], eventNs[2]);
  // Each wait asked for the time to its event, to the millisecond.
  const std::uint64_t first = nanosOf(18 * systemCycles);
  EXPECT_EQ(plan.timeouts[0], static_cast<int>((first + ms - 1) / ms));
  machine.restoreMachine();
  setPlatform(nullptr);
  resetTimer();
  resetKeyboard();
}

}  // namespace
}  // namespace vw::core
