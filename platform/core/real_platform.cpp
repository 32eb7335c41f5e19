#include "platform/core/real_platform.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/core/process.hpp"
#include "platform/media/speaker_renderer.hpp"
#include "services/display.hpp"
#include "services/keyboard.hpp"
#include "services/runtime.hpp"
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
constexpr auto lookBudget = std::chrono::microseconds(3500);
// The longest wait of the logic while the callback drives the timer: it still
// takes keys and window events.
constexpr auto audioWaitSlice = std::chrono::milliseconds(5);
// A callback that has not come for this long means a stuck device: the clock
// takes the timer over.
constexpr std::uint64_t audioStallNanos = 500 * millis;
// The device closes this long after a tune, once its last samples have played;
// an idle device would keep its thread and the sound server busy.
constexpr std::uint64_t audioLingerNanos = 300 * millis;
// The longest single wait; a system tick comes sooner anyway.
constexpr std::uint64_t longestWaitNanos = 100 * millis;

std::uint64_t monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * nanosPerSecond + static_cast<std::uint64_t>(ts.tv_nsec);
}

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

bool envFlag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}

}  // namespace

RealPlatform::RealPlatform(Devices devices) : devices_(std::move(devices)), startNanos_(monotonicNanos()) {
  struct stat st {};
  const bool statted = fstat(STDIN_FILENO, &st) == 0;
  stdinRedirected_ = inputIsRedirected(statted, st.st_mode);
  stdinStream_ = stdinRedirected_ && !S_ISREG(st.st_mode);
  stdinTerminal_ = isatty(STDIN_FILENO) == 1;
  stdoutTerminal_ = isatty(STDOUT_FILENO) == 1;
  tracePresent_ = envFlag("VOLTWING_TRACE_PRESENT");

  speaker_ = std::make_unique<SpeakerRenderer>(static_cast<int>(audioRate));
  if (devices_.audio) audio_ = devices_.audio();
  if (!openAudio()) audioBroken_ = true;
}

RealPlatform::~RealPlatform() { restoreMachine(); }

std::uint64_t RealPlatform::nowNanos() const { return monotonicNanos() - startNanos_; }
std::uint64_t RealPlatform::nowCycles() const { return cyclesAfterNanos(nowNanos()); }

// ---------------------------------------------------------------------------
// Screen

bool RealPlatform::openGraphics() {
  if (screenOpen_) return true;
  screen_.reset();
  // The terminal's keyboard of an earlier prompt gives way to the screen's.
  promptKeys_.reset();
  for (const auto& openDisplay : devices_.displays) {
    screen_ = openDisplay();
    if (screen_) break;
  }
  screenOpen_ = screen_ != nullptr;
  return screenOpen_;
}

// The backend stays until the next mode 12 or the end: this may run from
// inside its own event handling, when a closed window ends the run.
void RealPlatform::closeGraphics() {
  if (screen_) screen_->close();
  screenOpen_ = false;
}

void RealPlatform::presentScreen(bool deviceOnly) {
  if (!screenOpen_ || !screen_->present(deviceOnly)) return;
  if (tracePresent_ && !presentedOnce_) {
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    std::fprintf(stderr, "voltwing: first present %.3f ms after start, realtime %lld.%09ld\n",
                 static_cast<double>(nowNanos()) / 1e6, static_cast<long long>(real.tv_sec), real.tv_nsec);
  }
  presentedOnce_ = true;
}

bool RealPlatform::pumpInput(bool gather) {
  if (screenOpen_) return screen_->pump(gather);
  return promptKeys_ && gather && promptKeys_->pump();
}

// ---------------------------------------------------------------------------
// Sound

bool RealPlatform::openAudio() {
  device_ = audio_ && audio_->open(*this);
  return device_;
}

void RealPlatform::closeAudio() {
  if (!device_) return;
  if (lockedDevice_) {
    audio_->unlock();
    lockedDevice_ = false;
  }
  audio_->close();
  device_ = false;
  closeAudioAtNanos_ = 0;
}

AudioDevice* RealPlatform::lockable() const { return device_ ? audio_.get() : nullptr; }

bool RealPlatform::audioReady() {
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

void RealPlatform::fillAudio(std::int16_t* out, std::size_t count) {
  onAudioThread = true;
  lastCallbackNanos_.store(nowNanos(), std::memory_order_relaxed);
  const auto lookUntil = std::chrono::steady_clock::now() + lookBudget;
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
      timerInterrupt();
      letLogicLook(lookUntil);
    }
  }
  if (done < count) speaker_->render(out + done, count - done);
  onAudioThread = false;
}

// A callback runs the interrupts of a whole buffer at once, ahead of the
// sound. On the PC the logic's wait loops saw the state after every single
// tone tick (the tune's foreground wait ends during one particular tick), so
// after each interrupt the callback gives the logic the chance to look before
// it goes on, within a budget per buffer.
void RealPlatform::letLogicLook(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(lookMutex_);
  ++delivered_;
  lookCv_.notify_all();
  if (!audioDrives_.load(std::memory_order_relaxed)) return;
  lookCv_.wait_until(lock, until, [this] { return looked_ >= delivered_; });
}

void RealPlatform::setToneDivisor(std::uint16_t divisor) {
  DeviceLock lock(lockable());
  speaker_->setDivisor(divisor);
}

void RealPlatform::setSpeaker(bool on) {
  DeviceLock lock(lockable());
  speaker_->setGate(on);
}

void RealPlatform::maskInterrupts() {
  if (onAudioThread) return;
  if (maskDepth_++ == 0 && device_) {
    audio_->lock();
    lockedDevice_ = true;
  }
}

void RealPlatform::unmaskInterrupts() {
  if (onAudioThread || maskDepth_ == 0) return;
  if (--maskDepth_ == 0 && lockedDevice_) {
    audio_->unlock();
    lockedDevice_ = false;
  }
}

// ---------------------------------------------------------------------------
// Timer

void RealPlatform::setTimerPeriod(std::uint32_t cycles) {
  if (onAudioThread) {
    // Inside the callback's interrupt: the new period counts from the cycle of
    // that interrupt.
    audioPeriod_ = cycles;
    if (toneTickInstalled()) {
      sampleTimer_.setDue(interruptCycle_ + cycles);
      return;
    }
    // The tune is over: the clock takes the timer back from this interrupt on.
    handbackPeriod_.store(cycles);
    handbackNext_.store(installCycle_ + interruptCycle_ + cycles);
    audioDrives_.store(false, std::memory_order_release);
    return;
  }
  takeBackFromAudio();
  const std::uint64_t at = inClockInterrupt_ ? clockInterruptCycle_ : nowCycles();
  // A system tick that fell due before the change and has not been delivered
  // yet still happened, as a PC would take its pending interrupt.
  if (!inClockInterrupt_ && source_ == Source::clock && period_ == systemTickCycles && nextTimer_ <= at)
    owedSystemTick_ = true;
  if (toneTickInstalled() && audioReady()) {
    DeviceLock lock(lockable());
    if (source_ == Source::audio) {
      // A new period while the callback drives: from where its timeline stands.
      sampleTimer_.setDue(sampleTimer_.samples() * timerHz / audioRate + cycles);
      audioPeriod_ = cycles;
      return;
    }
    installCycle_ = at;
    sampleTimer_.start(cycles);
    audioPeriod_ = cycles;
    lastCallbackNanos_.store(nowNanos());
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
    closeAudioAtNanos_ = nowNanos() + audioLingerNanos;
  }
  period_ = cycles;
  nextTimer_ = at + cycles;
}

void RealPlatform::takeBackFromAudio() {
  if (source_ != Source::audio) return;
  if (!audioDrives_.load(std::memory_order_acquire)) {
    // The callback has handed the timer back at the end of a tune.
    source_ = Source::clock;
    period_ = handbackPeriod_.load();
    nextTimer_ = handbackNext_.load();
    closeAudioAtNanos_ = nowNanos() + audioLingerNanos;
    return;
  }
  // The callback's time is read first, so that it cannot lie after now.
  const std::uint64_t lastCallback = lastCallbackNanos_.load();
  if (nowNanos() < lastCallback + audioStallNanos) return;
  // The device stopped calling back: the clock goes on from where the audio
  // timeline stood, and the device is not used again.
  DeviceLock lock(lockable());
  if (!audioDrives_.load()) return takeBackFromAudio();
  audioDrives_.store(false);
  audio_->setPaused(true);
  source_ = Source::clock;
  period_ = audioPeriod_;
  nextTimer_ = installCycle_ + sampleTimer_.due();
  audioBroken_ = true;
}

// One interrupt per pass, as the PC gave the logic its look between two; when
// more are due the next pass follows without waiting.
bool RealPlatform::deliverDueInterrupt() {
  if (source_ != Source::clock) return false;
  const std::uint64_t now = nowCycles();
  if (nextTimer_ > now) return false;
  // After a suspension of the machine the missed interrupts are dropped, not
  // delivered in a rush.
  if (now - nextTimer_ > timerHz) nextTimer_ += (now - nextTimer_) / period_ * period_;
  clockInterruptCycle_ = nextTimer_;
  nextTimer_ += period_;
  inClockInterrupt_ = true;
  timerInterrupt();
  inClockInterrupt_ = false;
  return true;
}

bool RealPlatform::serviceTimer() {
  if (owedSystemTick_) {
    // Under the device lock: the callback's tone ticks pass system ticks on too.
    DeviceLock lock(lockable());
    owedSystemTick_ = false;
    systemTick();
    return true;
  }
  takeBackFromAudio();
  if (closeAudioAtNanos_ && source_ == Source::clock && nowNanos() >= closeAudioAtNanos_) closeAudio();
  return deliverDueInterrupt();
}

std::uint64_t RealPlatform::nextDeadlineNanos(std::uint64_t now) const {
  std::uint64_t deadline = now + longestWaitNanos;
  if (source_ == Source::clock) {
    deadline = std::min(deadline, nanosForCycles(nextTimer_));
  }
  if (closeAudioAtNanos_) deadline = std::min(deadline, closeAudioAtNanos_);
  return deadline;
}

bool RealPlatform::wait(std::uint64_t now) {
  const std::uint64_t deadline = nextDeadlineNanos(now);
  if (deadline <= now) return false;
  const int timeoutMs = static_cast<int>((deadline - now + millis - 1) / millis);
  if (source_ == Source::audio) {
    // The callback drives the timer: until its next interrupt (or the end of
    // the tune), looking at keys and the window every few milliseconds.
    std::unique_lock lock(lookMutex_);
    lookCv_.wait_for(lock, audioWaitSlice, [this] {
      return delivered_ != looked_ || !audioDrives_.load(std::memory_order_relaxed);
    });
  } else if (screenOpen_) {
    return screen_->wait(timeoutMs);
  } else {
    if (!promptKeysTried_ && (stdinTerminal_ || stdoutTerminal_)) {
      promptKeysTried_ = true;
      if (devices_.promptKeys) promptKeys_ = devices_.promptKeys();
    }
    if (promptKeys_) {
      promptKeys_->wait(timeoutMs);
      return true;
    }
    const timespec pause{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1'000'000L};
    nanosleep(&pause, nullptr);
  }
  return false;
}

void RealPlatform::checkEndSignal() {
  if (endSignal() != 0) endProgram(EndReason::signal);
}

void RealPlatform::idle() {
  if (source_ == Source::audio) {
    // The logic has looked at everything the interrupts so far have done.
    {
      std::lock_guard lock(lookMutex_);
      looked_ = delivered_;
    }
    lookCv_.notify_all();
  }
  presentScreen(false);
  bool acted = pumpInput(true);
  acted |= serviceTimer();
  checkEndSignal();
  if (acted) return;
  // The backend's wait may have gathered its input already.
  const bool gathered = wait(nowNanos());
  pumpInput(!gathered);
  presentScreen(true);
  serviceTimer();
  checkEndSignal();
}

// ---------------------------------------------------------------------------
// Process

void RealPlatform::restoreMachine() {
  // The terminal first: whatever happens after, it is usable again.
  closeGraphics();
  promptKeys_.reset();
  if (device_) {
    // Whatever the ending cut off, nothing is sounding any more.
    {
      DeviceLock lock(lockable());
      audioDrives_.store(false);
    }
    closeAudio();
  }
  audio_.reset();
  if (devices_.shutdown) {
    devices_.shutdown();
    devices_.shutdown = nullptr;
  }
  restoreSignalHandlers();
}

TimeOfDay RealPlatform::timeOfDay() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  TimeOfDay t;
  t.hours = local.tm_hour;
  t.minutes = local.tm_min;
  t.seconds = std::min(local.tm_sec, 59);  // a leap second counts as the last one
  t.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return t;
}

int RealPlatform::readStdinByte() {
  // The key check never waits: a pipe or socket without a byte yet gives
  // none this time (its end, or an error, is readable and read below).
  if (stdinStream_) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    int ready;
    do {
      ready = poll(&fd, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return noByteYet;
  }
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

void RealPlatform::writeError(std::string_view line) {
  std::string text = "voltwing: ";
  text += line;
  text += '\n';
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace vw::core
