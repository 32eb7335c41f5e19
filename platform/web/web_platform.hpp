#pragma once
// The machine in a web browser, compiled to WebAssembly. The page around it
// (page/page.js) owns the canvas, the keyboard events and Web Audio; this side
// reaches them through a few JavaScript imports.
//
// Time: the PC timer runs on performance.now, counted in cycles from the
// start of the run; idle() delivers the interrupts that are due, one per pass
// as the PC gave the logic its look between two, and otherwise sleeps,
// handing the browser its event loop back (Asyncify), until the next thing
// due or a key. While the tick event's countdown is all that watches the
// system ticks (the main cycle, the holds, the pause), it sleeps until the
// tick that brings the countdown to zero and delivers the ticks before on
// that wake-up: one wake-up a second.
//
// Sound: the speaker is rendered band-limited on the timer's own time line:
// each change of the tone or the gate lands on the sample of the cycle of the
// interrupt (or the moment) that makes it, as in the recorder. The samples go
// to the page in blocks, which plays them through an AudioWorklet a fixed
// latency behind.
//
// Screen: the surface goes to the canvas when the program idles and the
// picture or the window's size has changed: the canvas is the largest 4:3
// area of the window at the screen's own pixels, scaled as on the desktop
// (web_picture.hpp), and only the rectangle that changed is put.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/media/speaker_renderer.hpp"
#include "platform/platform.hpp"
#include "platform/web/web_keys.hpp"
#include "platform/web/web_picture.hpp"

namespace vw::web {

struct RunSettings {
  std::optional<std::uint32_t> startHundredths;  // time of day at the start; empty: the clock's
  std::uint32_t audioRate = 0;                   // samples a second; 0: no sound
  bool numLock = false, capsLock = false, scrollLock = false;
};

class WebPlatform final : public Platform {
 public:
  explicit WebPlatform(RunSettings settings);
  ~WebPlatform() override;
  WebPlatform(const WebPlatform&) = delete;
  WebPlatform& operator=(const WebPlatform&) = delete;

  bool openGraphics() override;
  void closeGraphics() override;
  void restoreMachine() override;
  void setTimerPeriod(std::uint32_t cycles) override;
  void setToneDivisor(std::uint16_t divisor) override;
  void setSpeaker(bool on) override;
  void idle() override;
  TimeOfDay timeOfDay() override;
  bool stdinIsConsole() override { return true; }
  bool stdoutIsConsole() override { return true; }
  int readStdinByte() override { return -1; }
  void writeError(std::string_view line) override;

 private:
  // Cycles since the clock started: at the program's first use of time (the
  // splash's drawing before it takes no time, as on the simulated machine).
  std::uint64_t nowCycles();
  void present();
  bool pumpKeys();
  bool serviceTimer();
  bool deliverDueInterrupt();
  // System ticks until the first one the logic can tell from those before
  // (0 or 1: the next one).
  std::uint32_t watchedCountdown() const;
  void sleep();
  // The cycle at which a change made now lands on the speaker.
  std::uint64_t changeCycle();
  void renderAudioTo(std::uint64_t cycle);
  void flushAudio();

  RunSettings settings_;
  double startMillis_ = 0;
  bool clockStarted_ = false;
  bool graphics_ = false;
  std::uint64_t shownGeneration_ = ~0ull;
  int shownWidth_ = 0, shownHeight_ = 0;
  WebPicture picture_;
  KeyMapper keys_;

  std::uint32_t period_ = systemTickCycles;
  std::uint64_t nextTimer_ = systemTickCycles;
  std::uint32_t owedTicks_ = 0;
  bool inInterrupt_ = false;
  std::uint64_t interruptCycle_ = 0;

  std::optional<SpeakerRenderer> speaker_;
  bool gateOn_ = false;
  std::uint64_t renderedSamples_ = 0;  // rendered up to this sample, from the run's start
  std::uint64_t bufferStart_ = 0;      // the first sample in buffer_
  std::vector<std::int16_t> buffer_;
};

}  // namespace vw::web
