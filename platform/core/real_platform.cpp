#include "platform/core/real_platform.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock/time_of_day.hpp"
#include "platform/core/process.hpp"
#include "platform/picture/layout.hpp"
#include "services/display.hpp"
#include "services/keyboard.hpp"
#include "services/runtime.hpp"
#include "services/timer.hpp"

namespace vw::core {

namespace {

constexpr std::uint64_t millis = 1'000'000;

bool envFlag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}

}  // namespace

RealPlatform::RealPlatform(Devices devices)
    : devices_(std::move(devices)),
      ownClock_(devices_.clock ? nullptr : std::make_unique<MonotonicClock>()),
      clock_(devices_.clock ? devices_.clock : ownClock_.get()) {
  struct stat st {};
  const bool statted = fstat(STDIN_FILENO, &st) == 0;
  stdinRedirected_ = inputIsRedirected(statted, st.st_mode);
  stdinStream_ = stdinRedirected_ && !S_ISREG(st.st_mode);
  stdinTerminal_ = isatty(STDIN_FILENO) == 1;
  stdoutTerminal_ = isatty(STDOUT_FILENO) == 1;
  tracePresent_ = envFlag("VOLTWING_TRACE_PRESENT");

  timer_ = std::make_unique<TimerHandover>(*clock_, serviceEntries(), devices_.audio ? devices_.audio() : nullptr,
                                           bandLimitedSpeaker());
}

RealPlatform::~RealPlatform() { restoreMachine(); }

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
  shownValid_ = false;
  if (screenOpen_) {
    if (const auto locks = screen_->locksAtOpen()) setLockStates(locks->num, locks->caps, locks->scroll);
  }
  return screenOpen_;
}

// The backend stays until the next mode 12 or the end: this may run from
// inside its own event handling, when a closed window ends the run.
void RealPlatform::closeGraphics() {
  if (screen_) screen_->close();
  screenOpen_ = false;
}

namespace {
bool samePalette(const std::array<Rgb6, 16>& a, const std::array<Rgb6, 16>& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b) return false;
  return true;
}
}  // namespace

void RealPlatform::presentScreen() {
  if (!screenOpen_) return;
  const DisplayState& d = displayState();
  frame_.surface = d.surface.data();
  frame_.palette = d.palette;
  frame_.changed.clear();
  if (!shownValid_ || !samePalette(d.palette, shownPalette_)) {
    frame_.changed.push_back(picture::wholeSurface);
  } else if (d.generation != shownGeneration_) {
    frame_.changed = picture::changedRegions(shown_.data(), d.surface.data());
  }
  if (!shownValid_ || d.generation != shownGeneration_) {
    shown_.assign(d.surface.begin(), d.surface.end());
    shownPalette_ = d.palette;
    shownGeneration_ = d.generation;
    shownValid_ = true;
  }
  if (!screen_->present(frame_)) return;
  if (tracePresent_ && !presentedOnce_) {
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    std::fprintf(stderr, "voltwing: first present %.3f ms after start, realtime %lld.%09ld\n",
                 static_cast<double>(nowNanos()) / 1e6, static_cast<long long>(real.tv_sec), real.tv_nsec);
  }
  presentedOnce_ = true;
}

bool RealPlatform::pumpInput(bool gather) {
  if (screenOpen_) {
    screen_->pump(gather, seen_);
  } else if (promptKeys_ && gather) {
    promptKeys_->pump(seen_.keys);
  }
  if (!screenOpen_ && promptKeys_ && promptKeys_->gone()) seen_.windowClosed = true;
  return deliver(seen_);
}

bool RealPlatform::deliver(Happenings& seen) {
  if (!seen.any()) return false;
  // A key may end the run from inside keyInterrupt: what was seen is taken
  // out first.
  Happenings now;
  std::swap(now, seen);
  for (const TimedScan& key : now.keys) keyInterrupt(key.event);
  if (!now.displayLost.empty()) {
    writeError(now.displayLost);
    endProgram(EndReason::window, 1);
  }
  if (now.windowClosed) endProgram(EndReason::window);
  return !now.keys.empty();
}

// ---------------------------------------------------------------------------
// Timer and sound

void RealPlatform::setTimerPeriod(std::uint32_t cycles) { timer_->setTimerPeriod(cycles); }
void RealPlatform::setToneDivisor(std::uint16_t divisor) { timer_->setToneDivisor(divisor); }
void RealPlatform::setSpeaker(bool on) { timer_->setSpeaker(on); }
void RealPlatform::maskInterrupts() { timer_->maskInterrupts(); }
void RealPlatform::unmaskInterrupts() { timer_->unmaskInterrupts(); }

bool RealPlatform::wait(std::uint64_t now) {
  if (timer_->audioDrives()) {
    // The callback drives the timer: until it has run an interrupt the logic
    // can tell apart (or the tune's end), looking at keys, the window and
    // signals every 50 ms.
    timer_->waitForAudio();
    return false;
  }
  const std::uint64_t deadline = timer_->wakeDeadline(now);
  if (deadline <= now) return false;
  const int timeoutMs = static_cast<int>((deadline - now + millis - 1) / millis);
  if (screenOpen_) {
    return screen_->wait(timeoutMs);
  } else {
    if (!promptKeysTried_ && (stdinTerminal_ || stdoutTerminal_)) {
      promptKeysTried_ = true;
      if (devices_.promptKeys) promptKeys_ = devices_.promptKeys();
    }
    if (promptKeys_) {
      promptKeys_->wait(timeoutMs, seen_.keys);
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
  // The logic has looked at everything the interrupts so far have done.
  timer_->logicLooked();
  presentScreen();
  bool acted = pumpInput(true);
  acted |= timer_->serviceTimer();
  checkEndSignal();
  if (!acted) {
    // The backend's wait may have gathered its input already.
    const bool gathered = wait(nowNanos());
    pumpInput(!gathered);
    presentScreen();
    timer_->serviceTimer();
    checkEndSignal();
  }
  timer_->logicLooks();
}

// ---------------------------------------------------------------------------
// Process

void RealPlatform::restoreMachine() {
  // The terminal first: whatever happens after, it is usable again.
  closeGraphics();
  promptKeys_.reset();
  // Whatever the ending cut off, nothing is sounding any more.
  timer_->close();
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
  return timeOfDayOfClock(local.tm_hour, local.tm_min, local.tm_sec, ts.tv_nsec);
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

namespace {
void writeAll(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}
}  // namespace

void RealPlatform::writeError(std::string_view line) {
  std::string text = "voltwing: ";
  text += line;
  text += '\n';
  writeAll(STDERR_FILENO, text);
}

void RealPlatform::writeConsole(std::string_view text) { writeAll(STDOUT_FILENO, text); }

}  // namespace vw::core
