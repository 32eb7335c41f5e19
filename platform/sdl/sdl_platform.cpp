#include "platform/sdl/sdl_platform.hpp"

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

#include "platform/media/speaker_renderer.hpp"
#include "platform/sdl/host.hpp"
#include "platform/sdl/terminal_backend.hpp"
#include "platform/sdl/window_backend.hpp"
#include "services/display.hpp"
#include "services/keyboard.hpp"
#include "services/runtime.hpp"
#include "services/timer.hpp"
#include "services/tone.hpp"

namespace vw::sdl {

namespace {

// Set while the audio callback runs: the timer interrupt then calls back into
// the platform on the audio thread, with the device lock held by SDL.
thread_local bool onAudioThread = false;

constexpr std::uint64_t millis = 1'000'000;
// Samples per audio buffer: about 10.7 ms, six tone ticks.
constexpr Uint16 audioBufferSamples = 512;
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

// The device lock around state that the callback also touches; SDL's lock is
// recursive, so this nests inside the interrupt mask.
class DeviceLock {
 public:
  explicit DeviceLock(SDL_AudioDeviceID device) : device_(onAudioThread ? 0 : device) {
    if (device_) SDL_LockAudioDevice(device_);
  }
  ~DeviceLock() {
    if (device_) SDL_UnlockAudioDevice(device_);
  }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  SDL_AudioDeviceID device_;
};

bool envFlag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}

}  // namespace

SdlPlatform::SdlPlatform() : startNanos_(monotonicNanos()) {
  struct stat st {};
  const bool statted = fstat(STDIN_FILENO, &st) == 0;
  stdinRedirected_ = inputIsRedirected(statted, st.st_mode);
  stdinStream_ = stdinRedirected_ && !S_ISREG(st.st_mode);
  stdinTerminal_ = isatty(STDIN_FILENO) == 1;
  stdoutTerminal_ = isatty(STDOUT_FILENO) == 1;
  tracePresent_ = envFlag("VOLTWING_TRACE_PRESENT");

  // The saver handles its own signals, and must not keep the desktop's screen
  // blanking or power saving away.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  // The window's pixels as a plain image, not a GL texture: no GL driver to
  // start (it would delay the first picture and hold tens of megabytes) for
  // one picture a second.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_APP_NAME, "Voltwing");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Speaker");
  SDL_Init(0);

  speaker_ = std::make_unique<SpeakerRenderer>(static_cast<int>(audioRate));
  if (!openAudio()) audioBroken_ = true;
}

SdlPlatform::~SdlPlatform() { restoreMachine(); }

std::uint64_t SdlPlatform::nowNanos() const { return monotonicNanos() - startNanos_; }
std::uint64_t SdlPlatform::nowCycles() const { return cyclesAfterNanos(nowNanos()); }

// ---------------------------------------------------------------------------
// Screen

bool SdlPlatform::openGraphics() {
  if (screenOpen_) return true;
  screen_.reset();
  // The terminal's keyboard of an earlier prompt gives way to the screen's.
  promptKeys_.reset();
  screen_ = WindowBackend::open();
  if (!screen_) screen_ = TerminalBackend::open(stdinTerminal_);
  screenOpen_ = screen_ != nullptr;
  return screenOpen_;
}

// The backend stays until the next mode 12 or the end: this may run from
// inside its own event handling, when a closed window ends the run.
void SdlPlatform::closeGraphics() {
  if (screen_) screen_->close();
  screenOpen_ = false;
}

void SdlPlatform::presentScreen(bool deviceOnly) {
  if (!screenOpen_ || !screen_->present(deviceOnly)) return;
  if (tracePresent_ && !presentedOnce_) {
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    std::fprintf(stderr, "voltwing: first present %.3f ms after start, realtime %lld.%09ld\n",
                 static_cast<double>(nowNanos()) / 1e6, static_cast<long long>(real.tv_sec), real.tv_nsec);
  }
  presentedOnce_ = true;
}

bool SdlPlatform::pumpInput(bool gather) {
  if (screenOpen_) return screen_->pump(gather);
  return promptKeys_ && gather && promptKeys_->pump();
}

// ---------------------------------------------------------------------------
// Sound

bool SdlPlatform::openAudio() {
  if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(audioRate);
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = audioBufferSamples;
  want.callback = audioCallback;
  want.userdata = this;
  SDL_AudioSpec got{};
  // No changes allowed: SDL converts to what the device takes, so the callback
  // always counts 48,000 samples a second.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
  return device_ != 0;
}

void SdlPlatform::closeAudio() {
  if (!device_) return;
  if (lockedDevice_) {
    SDL_UnlockAudioDevice(lockedDevice_);
    lockedDevice_ = 0;
  }
  SDL_CloseAudioDevice(device_);
  device_ = 0;
  closeAudioAtNanos_ = 0;
}

bool SdlPlatform::audioReady() {
  if (audioBroken_) return false;
  if (device_) return true;
  if (!openAudio()) {
    audioBroken_ = true;
    return false;
  }
  // Opened inside the interrupt mask: the mask now covers the new device too.
  if (maskDepth_ > 0 && !lockedDevice_) {
    SDL_LockAudioDevice(device_);
    lockedDevice_ = device_;
  }
  return true;
}

void SDLCALL SdlPlatform::audioCallback(void* self, Uint8* stream, int length) {
  static_cast<SdlPlatform*>(self)->fillAudio(reinterpret_cast<std::int16_t*>(stream),
                                             static_cast<std::size_t>(length) / sizeof(std::int16_t));
}

void SdlPlatform::fillAudio(std::int16_t* out, std::size_t count) {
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
void SdlPlatform::letLogicLook(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(lookMutex_);
  ++delivered_;
  lookCv_.notify_all();
  if (!audioDrives_.load(std::memory_order_relaxed)) return;
  lookCv_.wait_until(lock, until, [this] { return looked_ >= delivered_; });
}

void SdlPlatform::setToneDivisor(std::uint16_t divisor) {
  DeviceLock lock(device_);
  speaker_->setDivisor(divisor);
}

void SdlPlatform::setSpeaker(bool on) {
  DeviceLock lock(device_);
  speaker_->setGate(on);
}

void SdlPlatform::maskInterrupts() {
  if (onAudioThread) return;
  if (maskDepth_++ == 0 && device_) {
    SDL_LockAudioDevice(device_);
    lockedDevice_ = device_;
  }
}

void SdlPlatform::unmaskInterrupts() {
  if (onAudioThread || maskDepth_ == 0) return;
  if (--maskDepth_ == 0 && lockedDevice_) {
    SDL_UnlockAudioDevice(lockedDevice_);
    lockedDevice_ = 0;
  }
}

// ---------------------------------------------------------------------------
// Timer

void SdlPlatform::setTimerPeriod(std::uint32_t cycles) {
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
    DeviceLock lock(device_);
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
    SDL_PauseAudioDevice(device_, 0);
    return;
  }
  if (source_ == Source::audio) {
    // The logic cuts a tune off (the ending): the callback stops driving.
    DeviceLock lock(device_);
    audioDrives_.store(false);
    source_ = Source::clock;
    SDL_PauseAudioDevice(device_, 1);
    closeAudioAtNanos_ = nowNanos() + audioLingerNanos;
  }
  period_ = cycles;
  nextTimer_ = at + cycles;
}

void SdlPlatform::takeBackFromAudio() {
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
  DeviceLock lock(device_);
  if (!audioDrives_.load()) return takeBackFromAudio();
  audioDrives_.store(false);
  SDL_PauseAudioDevice(device_, 1);
  source_ = Source::clock;
  period_ = audioPeriod_;
  nextTimer_ = installCycle_ + sampleTimer_.due();
  audioBroken_ = true;
}

// One interrupt per pass, as the PC gave the logic its look between two; when
// more are due the next pass follows without waiting.
bool SdlPlatform::deliverDueInterrupt() {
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

bool SdlPlatform::serviceTimer() {
  if (owedSystemTick_) {
    // Under the device lock: the callback's tone ticks pass system ticks on too.
    DeviceLock lock(device_);
    owedSystemTick_ = false;
    systemTick();
    return true;
  }
  takeBackFromAudio();
  if (closeAudioAtNanos_ && source_ == Source::clock && nowNanos() >= closeAudioAtNanos_) closeAudio();
  return deliverDueInterrupt();
}

std::uint64_t SdlPlatform::nextDeadlineNanos(std::uint64_t now) const {
  std::uint64_t deadline = now + longestWaitNanos;
  if (source_ == Source::clock) {
    deadline = std::min(deadline, nanosForCycles(nextTimer_));
  }
  if (closeAudioAtNanos_) deadline = std::min(deadline, closeAudioAtNanos_);
  return deadline;
}

bool SdlPlatform::wait(std::uint64_t now) {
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
      promptKeys_ = TerminalKeys::open(stdinTerminal_);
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

void SdlPlatform::checkEndSignal() {
  if (endSignal() != 0) endProgram(EndReason::signal);
}

void SdlPlatform::idle() {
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

void SdlPlatform::restoreMachine() {
  // The terminal first: whatever happens after, it is usable again.
  closeGraphics();
  promptKeys_.reset();
  if (device_) {
    // Whatever the ending cut off, nothing is sounding any more.
    {
      DeviceLock lock(device_);
      audioDrives_.store(false);
    }
    closeAudio();
  }
  if (SDL_WasInit(0)) SDL_Quit();
  restoreXErrorHandler();
  restoreSignalHandlers();
}

TimeOfDay SdlPlatform::timeOfDay() {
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

int SdlPlatform::readStdinByte() {
  // A pipe may keep the reader waiting; the machine goes on meanwhile.
  if (stdinStream_) {
    for (;;) {
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      if (poll(&fd, 1, 0) > 0) break;
      idle();
    }
  }
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

void SdlPlatform::writeError(std::string_view line) {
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

}  // namespace vw::sdl
