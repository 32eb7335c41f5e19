// The saver's entry in the page: one run per call, from the page's start
// screen to the end of the run; the page awaits it (Asyncify) and is given the
// exit status.
#include <emscripten.h>

#include <cstdint>

#include "logic/saver.hpp"
#include "platform/clock/time_of_day.hpp"
#include "platform/web/web_clock.hpp"
#include "platform/web/web_platform.hpp"

namespace {
constexpr int lockNum = 1, lockCaps = 2, lockScroll = 4;
}

extern "C" {

// 1 when `text` is a time of day for ?start=, 0 when not.
EMSCRIPTEN_KEEPALIVE int vwStartTimeValid(const char* text) {
  return vw::parseTimeOfDay(text).has_value() ? 1 : 0;
}

// One run: `start` the time of day to start at ("" for the clock's),
// `audioRate` the sound's samples a second (0: silent), `locks` the keyboard's
// lock lights at the start.
EMSCRIPTEN_KEEPALIVE int vwRun(const char* start, int audioRate, int locks) {
  vw::web::RunSettings settings;
  settings.startHundredths = vw::parseTimeOfDay(start);
  settings.audioRate = audioRate > 0 ? static_cast<std::uint32_t>(audioRate) : 0;
  settings.numLock = (locks & lockNum) != 0;
  settings.capsLock = (locks & lockCaps) != 0;
  settings.scrollLock = (locks & lockScroll) != 0;
  vw::web::WebPlatform machine(settings);
  return vw::runSaver(machine, vw::noRunLog());
}

}  // extern "C"
