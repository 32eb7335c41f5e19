#pragma once
// The PC timer of the real machine, and who drives it.
//
// While a tune plays and a sound device is open, the device's callback is the
// timer interrupt: it counts timer cycles per sample and runs the interrupt
// every period, so that the tone service's speaker changes land on exact
// samples, and it lets the logic look after each interrupt that changed what
// the logic can tell apart (a part's start, the tune's end, the periodic
// event falling due; a dozen or so in a tune of a thousand tone ticks): the
// logic sleeps through the others. At the tune's end
// (or when the ending cuts it off, or the device stalls) the clock takes the
// timer back, from where the audio timeline stood. Otherwise the interrupts
// come from the clock, delivered one per pass of the logic's idle; without a
// sound device that includes the tone ticks, so a silent run keeps the same
// timing.
//
// Between two system ticks that the logic cannot tell apart there is no need
// to wake: the idle may sleep until the tick that makes the periodic event due
// (wakeDeadline) and then deliver the ticks in between one per pass, each with
// the cycle it was due at, exactly as if each had come on time.
//
// Time, the services' interrupt entries, the sound device and the speaker are
// handed in, so that tests drive all of it with fakes.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/core/audio_device.hpp"
#include "platform/core/timing.hpp"

namespace vw::core {

// Nanoseconds since the start of the run, and the hand-shake waits measured
// in them.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t nowNanos() = 0;
  // Waits on `cv`, whose mutex `lock` holds, until `done` or until the clock
  // reaches `deadlineNanos`.
  virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint64_t deadlineNanos,
                         const std::function<bool()>& done) = 0;
};

// The system's monotonic clock, counted from the construction.
class MonotonicClock final : public Clock {
 public:
  MonotonicClock();
  std::uint64_t nowNanos() override;
  void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint64_t deadlineNanos,
                 const std::function<bool()>& done) override;

 private:
  std::uint64_t startNanos_;
};

// The services' side of the timer.
class TimerEntries {
 public:
  virtual ~TimerEntries() = default;
  virtual void timerInterrupt() = 0;
  virtual void systemTick() = 0;
  virtual bool toneTickInstalled() = 0;
  // System ticks until the first one that the logic can tell from the ones
  // before it; at least 1.
  virtual std::uint32_t systemTicksUntilDue() = 0;
  // Changes exactly when an interrupt changes what the logic can tell apart.
  virtual std::uint64_t observableState() = 0;
};

// The services' own entries (services/timer.hpp, services/tone.hpp).
TimerEntries& serviceEntries();

// The PC speaker as the callback plays it.
class SpeakerOutput {
 public:
  virtual ~SpeakerOutput() = default;
  virtual void setDivisor(std::uint16_t divisor) = 0;
  virtual void setGate(bool on) = 0;
  virtual void render(std::int16_t* out, std::size_t count) = 0;
};

// The band-limited square wave of platform/media at audioRate.
std::unique_ptr<SpeakerOutput> bandLimitedSpeaker();

class TimerHandover final : private AudioSink {
 public:
  // `device` may be null: a silent machine. The device is opened at once
  // and plays silence until a tune starts.
  TimerHandover(Clock& clock, TimerEntries& entries, std::unique_ptr<AudioDevice> device,
                std::unique_ptr<SpeakerOutput> speaker);
  ~TimerHandover() override;
  TimerHandover(const TimerHandover&) = delete;
  TimerHandover& operator=(const TimerHandover&) = delete;

  // The platform's operations (on the logic thread, or on the audio thread
  // from inside the callback's interrupt).
  void setTimerPeriod(std::uint32_t cycles);
  void setToneDivisor(std::uint16_t divisor);
  void setSpeaker(bool on);
  void maskInterrupts();
  void unmaskInterrupts();

  // The parts of the logic's idle. As it returns: the logic is about to look
  // at what the callback's interrupts have done so far. At its start: it has
  // looked, and the callback may go on past those interrupts. (What the logic
  // saw is fixed when the idle returns, not when the next one starts: an
  // interrupt run in between has not been looked at yet.)
  void logicLooks();
  void logicLooked();
  // The owed system tick, or one interrupt that has fallen due on the clock
  // (the next pass follows without waiting when more are due); closes the
  // device once a tune's last samples have played. True when it delivered.
  bool serviceTimer();
  // While the callback drives: true; idle then waits with waitForAudio.
  bool audioDrives() const { return source_ == Source::audio; }
  // The latest time at which the idle must be awake again (while the clock
  // drives): the system tick the logic can next tell apart, or the closing of
  // the device; at most a second ahead.
  std::uint64_t wakeDeadline(std::uint64_t now);
  // Until the callback has run an interrupt that the logic can tell apart,
  // the tune has ended, or a slice of time has gone (keys, the window and
  // signals want a look).
  void waitForAudio();
  // The ending: whatever it cut off, nothing sounds any more, and the device
  // is let go. More calls do nothing.
  void close();

  // The cycle, counted from the start, of the interrupt being delivered: the
  // one it was due at, whoever delivers it and however late.
  std::uint64_t interruptCycle() const { return currentCycle_.load(std::memory_order_relaxed); }
  // Whether a device is open.
  bool deviceOpen() const { return device_; }

 private:
  enum class Source { clock, audio };

  bool openAudio();
  void closeAudio();
  bool audioReady();
  void fillAudio(std::int16_t* out, std::size_t count) override;
  void deviceLost() override;
  void keepTimelineAhead();
  AudioDevice* lockable() const;
  void letLogicLook(std::uint64_t untilNanos);
  void takeBackFromAudio();
  bool deliverDueInterrupt();
  // After a suspension of the machine the missed interrupts are dropped, not
  // delivered in a rush.
  void dropMissed(std::uint64_t now);

  Clock& clock_;
  TimerEntries& entries_;

  // Timer on the logic thread: who drives it, and the clock's schedule in
  // cycles since the start.
  Source source_ = Source::clock;
  std::uint32_t period_ = systemTickCycles;
  std::uint64_t nextTimer_ = systemTickCycles;
  // The cycle the last wake deadline aimed at: ticks up to it are caught up,
  // not taken for a suspension of the machine.
  std::uint64_t aimedCycle_ = 0;
  bool inClockInterrupt_ = false;
  std::uint32_t owedSystemTicks_ = 0;
  std::uint64_t owedCycle_ = 0;  // of the next owed tick
  std::uint64_t clockInterruptCycle_ = 0;
  // Of the interrupt being delivered, set before each entry is called.
  std::atomic<std::uint64_t> currentCycle_{0};

  // Sound. The device lock guards the speaker and the sample timer; the
  // hand-over values are atomics.
  std::unique_ptr<AudioDevice> audio_;
  bool device_ = false;       // audio_ is open
  bool audioBroken_ = false;  // no device, or it stopped calling back
  int maskDepth_ = 0;
  bool lockedDevice_ = false;            // the mask holds the device lock
  std::uint64_t closeAudioAtNanos_ = 0;  // 0: not scheduled
  std::unique_ptr<SpeakerOutput> speaker_;
  SampleTimer sampleTimer_;  // audio thread, or under the lock
  std::uint32_t audioPeriod_ = toneTickCycles;
  std::atomic<std::uint64_t> installCycle_{0};  // clock cycle of the tune's first sample
  std::uint64_t interruptCycle_ = 0;            // of the interrupt the callback is running
  std::atomic<bool> audioDrives_{false};
  std::atomic<std::uint64_t> handbackNext_{0};
  std::atomic<std::uint32_t> handbackPeriod_{systemTickCycles};
  std::atomic<bool> audioLost_{false};  // the device is gone for good
  // The device's timeline (keepTimelineAhead; audio thread, or under the
  // lock): the clock cycle of its first sample, and the samples it has taken
  // since it opened.
  bool deviceRunning_ = false;
  std::uint64_t deviceAnchorCycle_ = 0;
  std::uint64_t deviceSamples_ = 0;
  bool tuneStarted_ = false;  // the device has taken the tune's first sample
  // The clock time up to which the callback has rendered, and the most it
  // has rendered ahead of the clock.
  std::atomic<std::uint64_t> audioReachedNanos_{0};
  std::atomic<std::uint64_t> audioLeadNanos_{0};
  // Interrupts the callback has run that the logic can tell apart, how many
  // of them had run when the logic last went to look, and how many it has
  // looked at; under lookMutex_.
  std::mutex lookMutex_;
  std::condition_variable lookCv_;
  std::uint64_t delivered_ = 0;
  std::uint64_t seen_ = 0;
  std::uint64_t looked_ = 0;
};

}  // namespace vw::core
