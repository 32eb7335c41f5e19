#include "platform/web/web_platform.hpp"

#include <emscripten.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/clock/time_of_day.hpp"
#include "platform/web/web_clock.hpp"
#include "services/display.hpp"
#include "services/keyboard.hpp"
#include "services/timer.hpp"
#include "services/tone.hpp"

// The page's side (page/page.js) of each import is a function on Module.

// clang-format off
EM_JS(double, jsNow, (), { return performance.now(); });

EM_JS(int, jsLocalHundredths, (), {
  const d = new Date();
  return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 100 + Math.floor(d.getMilliseconds() / 10);
});

EM_JS(void, jsScreen, (int on), { Module.vwScreen(!!on); });

// The window's size in screen pixels (CSS pixels times the device's ratio).
EM_JS(int, jsWindowWidth, (), { return Math.round(window.innerWidth * (window.devicePixelRatio || 1)); });
EM_JS(int, jsWindowHeight, (), { return Math.round(window.innerHeight * (window.devicePixelRatio || 1)); });

// The canvas's pixels, of which the rectangle x, y, w, h changed.
// A picture, its place in the window, and the time on the machine's
// timeline it stands for, in seconds: that of the last interrupt, after which
// the logic drew it.
EM_JS(void, jsPresent, (const std::uint8_t* rgba, int width, int height, int x, int y, int w, int h, double seconds), {
  Module.vwShow(new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4), width, height),
                x, y, w, h, seconds);
});

EM_JS(int, jsTakeKey, (char* code, int size), {
  const k = Module.vwTakeKey();
  if (!k) return -1;
  stringToUTF8(k.code, code, size);
  return k.flags;
});

EM_JS(void, jsSound, (const std::int16_t* samples, int count, double start), {
  Module.vwSound(HEAP16.slice(samples >> 1, (samples >> 1) + count), start);
});

EM_JS(void, jsError, (const char* line), { Module.vwError(UTF8ToString(line)); });

// Returns after `ms` milliseconds or at the next key, whichever comes first,
// with the browser's event loop running meanwhile.
EM_JS(void, jsSleep, (double ms), {
  return Asyncify.handleSleep(function(wakeUp) { Module.vwSleep(ms, wakeUp); });
});
// clang-format on

namespace vw::web {

namespace {
constexpr int keyPressed = 1, keyCtrl = 2, keyAlt = 4;
// A flush of the sound longer than this comes after the page lost its time
// (hidden, or the machine suspended): only its end is played.
constexpr double longestFlushSeconds = 0.5;
}  // namespace

WebPlatform::WebPlatform(RunSettings settings) : settings_(settings) {
  if (settings_.audioRate > 0) speaker_.emplace(static_cast<int>(settings_.audioRate));
}

WebPlatform::~WebPlatform() = default;

std::uint64_t WebPlatform::nowCycles() {
  if (!clockStarted_) {
    clockStarted_ = true;
    startMillis_ = jsNow();
  }
  return cyclesAfterMillis(jsNow() - startMillis_);
}

// ---------------------------------------------------------------------------
// Screen and keys

bool WebPlatform::openGraphics() {
  if (!graphics_) {
    graphics_ = true;
    shownGeneration_ = displayState().generation - 1;
    // The locks as the browser saw them at the start of the run.
    setLockStates(settings_.numLock, settings_.capsLock, settings_.scrollLock);
    jsScreen(1);
  }
  return true;
}

void WebPlatform::closeGraphics() {
  if (!graphics_) return;
  present();
  graphics_ = false;
  jsScreen(0);
}

void WebPlatform::present() {
  if (!graphics_) return;
  const DisplayState& d = displayState();
  const int width = jsWindowWidth(), height = jsWindowHeight();
  if (d.generation == shownGeneration_ && width == shownWidth_ && height == shownHeight_) return;
  shownGeneration_ = d.generation;
  shownWidth_ = width;
  shownHeight_ = height;
  const picture::Region r = picture_.paint(d.surface.data(), d.palette, width, height);
  if (r.empty()) return;
  jsPresent(picture_.rgba(), picture_.width(), picture_.height(), r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0,
            static_cast<double>(interruptCycle_) / timerHz);
}

bool WebPlatform::pumpKeys() {
  bool delivered = false;
  char code[32];
  for (int flags; (flags = jsTakeKey(code, sizeof code)) >= 0;) {
    const auto event = keys_.map(code, (flags & keyPressed) != 0, (flags & keyCtrl) != 0, (flags & keyAlt) != 0);
    if (!event) continue;
    keyInterrupt(*event);
    delivered = true;
  }
  return delivered;
}

// ---------------------------------------------------------------------------
// Timer

void WebPlatform::setTimerPeriod(std::uint32_t cycles) {
  const std::uint64_t at = inInterrupt_ ? interruptCycle_ : nowCycles();
  // System ticks that fell due before the change and have not been delivered
  // yet still happened, as a PC would take its pending interrupt.
  if (!inInterrupt_ && period_ == systemTickCycles && nextTimer_ <= at)
    owedTicks_ += static_cast<std::uint32_t>((at - nextTimer_) / period_ + 1);
  renderAudioTo(std::min(at, nextTimer_));
  period_ = cycles;
  nextTimer_ = at + cycles;
}

bool WebPlatform::serviceTimer() {
  if (owedTicks_ > 0) {
    --owedTicks_;
    systemTick();
    return true;
  }
  return deliverDueInterrupt();
}

bool WebPlatform::deliverDueInterrupt() {
  const std::uint64_t now = nowCycles();
  if (nextTimer_ > now) return false;
  if (now - nextTimer_ > dropBehindCycles) nextTimer_ += (now - nextTimer_) / period_ * period_;
  interruptCycle_ = nextTimer_;
  renderAudioTo(interruptCycle_);
  nextTimer_ += period_;
  inInterrupt_ = true;
  timerInterrupt();
  inInterrupt_ = false;
  return true;
}

std::uint32_t WebPlatform::watchedCountdown() const {
  if (owedTicks_ > 0 || period_ != systemTickCycles || toneTickInstalled()) return 0;
  // No more than a second's ticks at once, whatever the countdown.
  return std::min<std::uint32_t>(systemTicksUntilDue(), timerHz / systemTickCycles);
}

void WebPlatform::sleep() {
  const std::uint64_t now = nowCycles();
  renderAudioTo(std::min(now, nextTimer_));
  flushAudio();
  if (owedTicks_ > 0) return;
  const std::uint64_t wake = wakeCycle(nextTimer_, period_, watchedCountdown());
  if (wake <= now) return;
  jsSleep(millisForCycles(wake) - (jsNow() - startMillis_));
}

void WebPlatform::idle() {
  present();
  bool acted = pumpKeys();
  acted |= serviceTimer();
  if (acted) return;
  sleep();
  pumpKeys();
  serviceTimer();
}

// ---------------------------------------------------------------------------
// Sound

std::uint64_t WebPlatform::changeCycle() {
  if (inInterrupt_) return interruptCycle_;
  return std::min(nowCycles(), nextTimer_);
}

void WebPlatform::setToneDivisor(std::uint16_t divisor) {
  if (!speaker_) return;
  renderAudioTo(changeCycle());
  speaker_->setDivisor(divisor);
}

void WebPlatform::setSpeaker(bool on) {
  if (!speaker_) return;
  renderAudioTo(changeCycle());
  speaker_->setGate(on);
  gateOn_ = on;
}

void WebPlatform::renderAudioTo(std::uint64_t cycle) {
  if (!speaker_) return;
  const std::uint64_t target = sampleAtCycle(cycle, settings_.audioRate);
  if (target <= renderedSamples_) return;
  if (buffer_.empty()) bufferStart_ = renderedSamples_;
  const std::size_t had = buffer_.size();
  buffer_.resize(had + static_cast<std::size_t>(target - renderedSamples_));
  speaker_->render(buffer_.data() + had, buffer_.size() - had);
  renderedSamples_ = target;
}

// Sends what was rendered to the page, unless it is silence with the speaker
// off: a silent machine sends nothing.
void WebPlatform::flushAudio() {
  if (buffer_.empty()) return;
  const bool sounding = gateOn_ || std::any_of(buffer_.begin(), buffer_.end(), [](std::int16_t s) { return s != 0; });
  if (sounding) {
    const auto longest = static_cast<std::size_t>(longestFlushSeconds * settings_.audioRate);
    const std::size_t skip = buffer_.size() > longest ? buffer_.size() - longest : 0;
    jsSound(buffer_.data() + skip, static_cast<int>(buffer_.size() - skip), static_cast<double>(bufferStart_ + skip));
  }
  buffer_.clear();
}

// ---------------------------------------------------------------------------
// Process

void WebPlatform::restoreMachine() {
  closeGraphics();
  if (speaker_) {
    // The fade after the speaker went off, then nothing more.
    renderAudioTo(changeCycle() + timerHz / 200);
    flushAudio();
    speaker_.reset();
  }
}

// From a given start, the clock goes with the machine's timer, as the PC's
// time of day counts its timer interrupts: a reading after an interrupt is the
// same however late the browser let the page run it.
TimeOfDay WebPlatform::timeOfDay() {
  if (settings_.startHundredths) return timeOfDayAfter(*settings_.startHundredths, interruptCycle_);
  return timeOfDayOfHundredths(static_cast<std::uint32_t>(jsLocalHundredths()));
}

void WebPlatform::writeError(std::string_view line) {
  const std::string text = "voltwing: " + std::string(line);
  jsError(text.c_str());
}

}  // namespace vw::web
