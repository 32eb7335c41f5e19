#include "platform/core/timer_handover.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/media/speaker_renderer.hpp"
#include "services/timer.hpp"
#include "services/tone.hpp"

namespace vw::core {

namespace {

// Set while the audio callback runs: the timer interrupt then calls back into
// the platform on the audio thread, with the device lock held by the device.
thread_local bool onAudioThread = false;

constexpr std::uint64_t millis = 1'000'000;
// How long one callback may wait, all told, for the logic to look after its
// interrupts; a third of a buffer leaves the device time to spare.
constexpr std::uint64_t lookBudgetNanos = 3'500'000;
// The longest wait of the logic while the callback drives the timer: it still
// takes keys, window events and signals, as it does between two tone ticks
// that change something; a key's own effect waits for the next check point
// anyway.
constexpr std::uint64_t audioWaitSliceNanos = 50 * millis;
// A device whose sound stays this far behind the clock is stuck: the clock
// takes the timer over. Servers hand out buffers of their own size, many at
// once and then none for a while, and may take seconds to start consuming a
// new stream (an idle PulseAudio null sink takes up to two).
constexpr std::uint64_t audioStallNanos = 4000 * millis;
// How late a buffer may come before it moves the device's timeline on.
constexpr std::uint64_t timelineSlackCycles = timerHz / 1000;
// The device closes this long after a tune, once its last samples have played
// (after the most the callback ran ahead of the clock: what the server keeps
// buffered); an idle device would keep its thread and the sound server busy.
// It covers a server buffer of up to a second that SDL (2.30 on) may have
// filled with silence before the first callback, which no count sees: on a
// busy machine that silence delays the tune's end by as much, and a shorter
// linger cut the last note.
constexpr std::uint64_t audioLingerNanos = 1000 * millis;
// The longest single wait. The deadline never aims further than this past the
// next due interrupt either, so that a wake-up more than this late means a
// suspended machine.
constexpr std::uint64_t longestWaitNanos = nanosPerSecond;

// The device lock around state that the callback also touches; the lock is
// recursive, so this nests inside the interrupt mask. On the audio thread the
// device holds it already.
class DeviceLock {
 public:
  explicit DeviceLock(AudioDevice* device) : device_(onAudioThread ? nullptr : device) {
    if (device_) device_->lock();
  }
  ~DeviceLock() {
    if (device_) device_->unlock();
  }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  AudioDevice* device_;
};

class ServiceEntries final : public TimerEntries {
 public:
  void timerInterrupt() override { vw::timerInterrupt(); }
  void systemTick() override { vw::systemTick(); }
  bool toneTickInstalled() override { return vw::toneTickInstalled(); }
  std::uint32_t systemTicksUntilDue() override { return vw::systemTicksUntilDue(); }
  std::uint64_t observableState() override { return vw::observableTimerState(); }
};

class BandLimitedSpeaker final : public SpeakerOutput {
 public:
  void setDivisor(std::uint16_t divisor) override { renderer_.setDivisor(divisor); }
  void setGate(bool on) override { renderer_.setGate(on); }
  void render(std::int16_t* out, std::size_t count) override { renderer_.render(out, count); }

 private:
  SpeakerRenderer renderer_{static_cast<int>(audioRate)};
};

}  // namespace

MonotonicClock::MonotonicClock()
    : startNanos_(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count())) {}

std::uint64_t MonotonicClock::nowNanos() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) - startNanos_;
}

void MonotonicClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                               std::uint64_t deadlineNanos, const std::function<bool()>& done) {
  const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(startNanos_ + deadlineNanos)};
  cv.wait_until(lock, until, done);
}

TimerEntries& serviceEntries() {
  static ServiceEntries entries;
  return entries;
}

std::unique_ptr<SpeakerOutput> bandLimitedSpeaker() { return std::make_unique<BandLimitedSpeaker>(); }

TimerHandover::TimerHandover(Clock& clock, TimerEntries& entries, std::unique_ptr<AudioDevice> device,
                             std::unique_ptr<SpeakerOutput> speaker)
    : clock_(clock), entries_(entries), audio_(std::move(device)), speaker_(std::move(speaker)) {
  if (!openAudio()) audioBroken_ = true;
}

TimerHandover::~TimerHandover() { close(); }

// ---------------------------------------------------------------------------
// Sound

// The device plays from its opening on (silence until a tune starts).
bool TimerHandover::openAudio() {
  deviceRunning_ = false;
  deviceSamples_ = 0;
  device_ = audio_ && audio_->open(*this);
  if (device_) audio_->setPaused(false);
  return device_;
}

void TimerHandover::closeAudio() {
  if (!device_) return;
  if (lockedDevice_) {
    audio_->unlock();
    lockedDevice_ = false;
  }
  audio_->close();
  device_ = false;
  closeAudioAtNanos_ = 0;
}

AudioDevice* TimerHandover::lockable() const { return device_ ? audio_.get() : nullptr; }

bool TimerHandover::audioReady() {
  if (audioLost_.load()) audioBroken_ = true;
  if (audioBroken_) return false;
  if (device_) return true;
  if (!openAudio()) {
    audioBroken_ = true;
    return false;
  }
  // Opened inside the interrupt mask: the mask now covers the new device too.
  if (maskDepth_ > 0 && !lockedDevice_) {
    audio_->lock();
    lockedDevice_ = true;
  }
  return true;
}

void TimerHandover::close() {
  if (device_) {
    {
      DeviceLock lock(lockable());
      audioDrives_.store(false);
    }
    closeAudio();
  }
  audio_.reset();
}

// The device's timeline on the clock: its sample n plays at cycle
// deviceAnchorCycle_ + n * timerHz / audioRate, counted from its first
// callback (what a device plays before that callback, as SDL's own silence
// while it opens, is not counted: the SDL device keeps that short). The
// device runs from its opening on, silent while no tune plays,
// so that what it holds before it plays is part of the count. A buffer that
// comes later than its place (the server started late, or ran dry) moves the
// timeline on, so that its first sample plays now. A tune's first sample is
// the first one of the callback after the tune starts: its timeline is the
// device's from there, so the timing follows the sound, however long a server
// takes to start and whatever the sizes of its buffers.
void TimerHandover::keepTimelineAhead() {
  const std::uint64_t now = cyclesAfterNanos(clock_.nowNanos());
  if (!deviceRunning_) {
    deviceAnchorCycle_ = now;
    deviceRunning_ = true;
  }
  // A millisecond's slack: the clock's and the samples' roundings do not
  // move it.
  const std::uint64_t reached = deviceAnchorCycle_ + deviceSamples_ * timerHz / audioRate;
  if (reached + timelineSlackCycles >= now) return;
  deviceAnchorCycle_ += now - reached;
  if (tuneStarted_) installCycle_.store(installCycle_.load(std::memory_order_relaxed) + (now - reached));
}

void TimerHandover::fillAudio(std::int16_t* out, std::size_t count) {
  onAudioThread = true;
  keepTimelineAhead();
  if (audioDrives_.load(std::memory_order_acquire) && !tuneStarted_) {
    installCycle_.store(deviceAnchorCycle_ + deviceSamples_ * timerHz / audioRate, std::memory_order_relaxed);
    tuneStarted_ = true;
  }
  const std::uint64_t lookUntil = clock_.nowNanos() + lookBudgetNanos;
  std::size_t done = 0;
  while (done < count && audioDrives_.load(std::memory_order_relaxed)) {
    const std::size_t run =
        static_cast<std::size_t>(std::min<std::uint64_t>(sampleTimer_.samplesBeforeDue(), count - done));
    if (run > 0) {
      speaker_->render(out + done, run);
      done += run;
      sampleTimer_.advance(run);
    }
    if (sampleTimer_.samplesBeforeDue() == 0) {
      interruptCycle_ = sampleTimer_.due();
      sampleTimer_.setDue(interruptCycle_ + audioPeriod_);
      currentCycle_.store(installCycle_.load(std::memory_order_relaxed) + interruptCycle_, std::memory_order_relaxed);
      const std::uint64_t before = entries_.observableState();
      entries_.timerInterrupt();
      // An interrupt that changed nothing the logic can tell apart needs no
      // look: the logic sleeps on. The hand-back at the tune's end always wakes it.
      if (entries_.observableState() != before || !audioDrives_.load(std::memory_order_relaxed))
        letLogicLook(lookUntil);
    }
  }
  if (done < count) speaker_->render(out + done, count - done);
  deviceSamples_ += count;
  // How far the sound reaches on the clock, for the stall check, and how far
  // the device runs ahead: what it holds before it plays.
  const std::uint64_t reached = nanosForCycles(deviceAnchorCycle_ + deviceSamples_ * timerHz / audioRate);
  audioReachedNanos_.store(reached);
  const std::uint64_t now = clock_.nowNanos();
  if (reached > now && reached - now > audioLeadNanos_.load(std::memory_order_relaxed))
    audioLeadNanos_.store(reached - now, std::memory_order_relaxed);
  onAudioThread = false;
}

// The device is gone (its server went away): the clock takes the timer back
// from where the audio timeline stands, exactly as at the end of a tune, and
// the run goes on silent.
void TimerHandover::deviceLost() {
  audioLost_.store(true);
  if (!audioDrives_.load(std::memory_order_acquire)) return;
  keepTimelineAhead();
  handbackPeriod_.store(audioPeriod_);
  handbackNext_.store(installCycle_.load(std::memory_order_relaxed) + sampleTimer_.due());
  audioDrives_.store(false, std::memory_order_release);
  lookCv_.notify_all();
}

// A callback runs the interrupts of a whole buffer at once, ahead of the
// sound. On the PC the logic's wait loops saw the state after every single
// tone tick (the tune's foreground wait ends during one particular tick), so
// after each interrupt that changed what it can see the callback gives the
// logic the chance to look before it goes on, within a budget per buffer.
void TimerHandover::letLogicLook(std::uint64_t untilNanos) {
  std::unique_lock lock(lookMutex_);
  ++delivered_;
  lookCv_.notify_all();
  if (!audioDrives_.load(std::memory_order_relaxed)) return;
  clock_.waitUntil(lookCv_, lock, untilNanos, [this] { return looked_ >= delivered_; });
}

void TimerHandover::logicLooks() {
  if (source_ != Source::audio) return;
  std::lock_guard lock(lookMutex_);
  seen_ = delivered_;
}

void TimerHandover::logicLooked() {
  if (source_ != Source::audio) return;
  {
    std::lock_guard lock(lookMutex_);
    looked_ = std::max(looked_, seen_);
  }
  lookCv_.notify_all();
}

void TimerHandover::waitForAudio() {
  std::unique_lock lock(lookMutex_);
  clock_.waitUntil(lookCv_, lock, clock_.nowNanos() + audioWaitSliceNanos,
                   [this] { return delivered_ != looked_ || !audioDrives_.load(std::memory_order_relaxed); });
}

void TimerHandover::setToneDivisor(std::uint16_t divisor) {
  DeviceLock lock(lockable());
  speaker_->setDivisor(divisor);
}

void TimerHandover::setSpeaker(bool on) {
  DeviceLock lock(lockable());
  speaker_->setGate(on);
}

void TimerHandover::maskInterrupts() {
  if (onAudioThread) return;
  if (maskDepth_++ == 0 && device_) {
    audio_->lock();
    lockedDevice_ = true;
  }
}

void TimerHandover::unmaskInterrupts() {
  if (onAudioThread || maskDepth_ == 0) return;
  if (--maskDepth_ == 0 && lockedDevice_) {
    audio_->unlock();
    lockedDevice_ = false;
  }
}

// ---------------------------------------------------------------------------
// Timer

void TimerHandover::setTimerPeriod(std::uint32_t cycles) {
  if (onAudioThread) {
    // Inside the callback's interrupt: the new period counts from the cycle of
    // that interrupt.
    audioPeriod_ = cycles;
    if (entries_.toneTickInstalled()) {
      sampleTimer_.setDue(interruptCycle_ + cycles);
      return;
    }
    // The tune is over: the clock takes the timer back from this interrupt on.
    handbackPeriod_.store(cycles);
    handbackNext_.store(installCycle_.load(std::memory_order_relaxed) + interruptCycle_ + cycles);
    audioDrives_.store(false, std::memory_order_release);
    return;
  }
  takeBackFromAudio();
  const std::uint64_t at = inClockInterrupt_ ? clockInterruptCycle_ : cyclesAfterNanos(clock_.nowNanos());
  // System ticks that fell due before the change and have not been delivered
  // yet still happened, as a PC would take its pending interrupt.
  if (!inClockInterrupt_ && source_ == Source::clock && period_ == systemTickCycles) {
    dropMissed(at);
    if (nextTimer_ <= at) {
      if (owedSystemTicks_ == 0) owedCycle_ = nextTimer_;
      owedSystemTicks_ += static_cast<std::uint32_t>((at - nextTimer_) / period_ + 1);
    }
  }
  if (entries_.toneTickInstalled() && audioReady()) {
    DeviceLock lock(lockable());
    if (source_ == Source::audio) {
      // A new period while the callback drives: from where its timeline stands.
      sampleTimer_.setDue(sampleTimer_.samples() * timerHz / audioRate + cycles);
      audioPeriod_ = cycles;
      return;
    }
    installCycle_.store(at, std::memory_order_relaxed);
    sampleTimer_.start(cycles);
    audioPeriod_ = cycles;
    tuneStarted_ = false;
    audioReachedNanos_.store(clock_.nowNanos());
    audioLeadNanos_.store(0);
    closeAudioAtNanos_ = 0;
    audioDrives_.store(true, std::memory_order_release);
    source_ = Source::audio;
    audio_->setPaused(false);
    return;
  }
  if (source_ == Source::audio) {
    // The logic cuts a tune off (the ending): the callback stops driving.
    DeviceLock lock(lockable());
    audioDrives_.store(false);
    source_ = Source::clock;
    audio_->setPaused(true);
    closeAudioAtNanos_ = clock_.nowNanos() + audioLingerNanos;
  }
  period_ = cycles;
  nextTimer_ = at + cycles;
}

void TimerHandover::takeBackFromAudio() {
  if (source_ != Source::audio) return;
  if (!audioDrives_.load(std::memory_order_acquire)) {
    // The callback has handed the timer back at the end of a tune.
    source_ = Source::clock;
    period_ = handbackPeriod_.load();
    nextTimer_ = handbackNext_.load();
    closeAudioAtNanos_ = clock_.nowNanos() + audioLeadNanos_.load() + audioLingerNanos;
    if (audioLost_.load()) audioBroken_ = true;
    return;
  }
  // The sound's reach is read first, so that it cannot lie after now.
  const std::uint64_t reached = audioReachedNanos_.load();
  if (clock_.nowNanos() < reached + audioStallNanos) return;
  // The device is stuck: the clock goes on from now, where the audio timeline
  // would have moved to, and the device is not used again.
  DeviceLock lock(lockable());
  if (!audioDrives_.load()) return takeBackFromAudio();
  audioDrives_.store(false);
  audio_->setPaused(true);
  source_ = Source::clock;
  period_ = audioPeriod_;
  // The timeline moves on by what the device fell behind, as it does for a
  // buffer that comes late.
  const std::uint64_t now = cyclesAfterNanos(clock_.nowNanos());
  const std::uint64_t reachedCycle = installCycle_.load() + sampleTimer_.samples() * timerHz / audioRate;
  if (now > reachedCycle) installCycle_.store(installCycle_.load() + (now - reachedCycle));
  nextTimer_ = installCycle_.load() + sampleTimer_.due();
  audioBroken_ = true;
}

void TimerHandover::dropMissed(std::uint64_t now) {
  const std::uint64_t from = std::max(nextTimer_, aimedCycle_);
  if (now > from && now - from > timerHz) nextTimer_ += (now - nextTimer_) / period_ * period_;
}

// One interrupt per pass, as the PC gave the logic its look between two; when
// more are due the next pass follows without waiting.
bool TimerHandover::deliverDueInterrupt() {
  if (source_ != Source::clock) return false;
  const std::uint64_t now = cyclesAfterNanos(clock_.nowNanos());
  if (nextTimer_ > now) return false;
  dropMissed(now);
  clockInterruptCycle_ = nextTimer_;
  nextTimer_ += period_;
  currentCycle_.store(clockInterruptCycle_, std::memory_order_relaxed);
  inClockInterrupt_ = true;
  entries_.timerInterrupt();
  inClockInterrupt_ = false;
  return true;
}

bool TimerHandover::serviceTimer() {
  if (owedSystemTicks_ > 0) {
    // Under the device lock: the callback's tone ticks pass system ticks on too.
    DeviceLock lock(lockable());
    --owedSystemTicks_;
    currentCycle_.store(owedCycle_, std::memory_order_relaxed);
    owedCycle_ += systemTickCycles;
    entries_.systemTick();
    return true;
  }
  takeBackFromAudio();
  if (closeAudioAtNanos_ && source_ == Source::clock && clock_.nowNanos() >= closeAudioAtNanos_) closeAudio();
  return deliverDueInterrupt();
}

std::uint64_t TimerHandover::wakeDeadline(std::uint64_t now) {
  std::uint64_t deadline = now + longestWaitNanos;
  if (source_ == Source::clock) {
    if (owedSystemTicks_ > 0) return now;
    std::uint64_t aim = nextTimer_;
    if (period_ == systemTickCycles && !entries_.toneTickInstalled()) {
      // System ticks before the one that the logic can tell apart change
      // nothing it sees: they are delivered when that one is.
      const std::uint64_t ahead =
          std::clamp<std::uint64_t>(entries_.systemTicksUntilDue(), 1, timerHz / systemTickCycles);
      aim += (ahead - 1) * period_;
    }
    aimedCycle_ = aim;
    deadline = std::min(deadline, nanosForCycles(aim));
  }
  if (closeAudioAtNanos_) deadline = std::min(deadline, closeAudioAtNanos_);
  return deadline;
}

}  // namespace vw::core
