// The saver's entry in the page: one run per call, from the page's start
// screen to the end of the run; the page awaits it (Asyncify) and is given the
// exit status.
#include <emscripten.h>

#include <cstdint>

#include "logic/saver.hpp"
#include "platform/clock/time_of_day.hpp"
#include "platform/web/web_clock.hpp"
#include "platform/web/web_picture.hpp"
#include "platform/web/web_platform.hpp"

namespace {
constexpr int lockNum = 1, lockCaps = 2, lockScroll = 4;
}

extern "C" {

// Where the canvas goes in a window of `width` x `height` screen pixels:
// `which` 0 its x, 1 its y, 2 its width, 3 its height.
EMSCRIPTEN_KEEPALIVE int vwPlacement(int width, int height, int which) {
  const vw::picture::Layout l = vw::web::WebPicture::placement(width, height);
  const int place[4] = {l.x, l.y, l.width, l.height};
  return which >= 0 && which < 4 ? place[which] : 0;
}

// 1 when `text` is a time of day for ?start=, 0 when not.
EMSCRIPTEN_KEEPALIVE int vwStartTimeValid(const char* text) { return vw::parseTimeOfDay(text).has_value() ? 1 : 0; }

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
