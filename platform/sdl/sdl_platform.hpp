#pragma once
// The real machine on SDL2: one fullscreen-desktop window (or the window a
// screen-saver daemon hands over in XSCREENSAVER_WINDOW) for the screen, an
// audio device for the speaker, the monotonic clock for the PC timer and SDL's
// key events for the keyboard.
//
// Timer: while a tune plays and a sound device is open, the audio callback is
// the timer interrupt. It counts timer cycles per sample and runs
// timerInterrupt() every period, so that the tone service's speaker changes
// land on exact samples. Otherwise the interrupts come from the monotonic
// clock, delivered by idle() on the logic thread; without a sound device that
// includes the tone ticks, so a silent run keeps the same timing.
//
// Environment: XSCREENSAVER_WINDOW (the X11 window to draw into, hex or
// decimal); VOLTWING_TRACE_PRESENT=1 prints the time of the first present to
// standard error (for measurements).
#include <SDL2/SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <termios.h>

#include "platform/platform.hpp"
#include "platform/sdl/layout.hpp"
#include "platform/sdl/scan_map.hpp"
#include "platform/sdl/timing.hpp"

namespace vw {
class SpeakerRenderer;
}

namespace vw::sdl {

// Num Lock, Caps Lock and Scroll Lock as the keyboard has them now.
struct LockStates {
  bool num = false, caps = false, scroll = false;
};
LockStates keyboardLocks(SDL_Window* window);

class SdlPlatform final : public Platform {
 public:
  SdlPlatform();
  ~SdlPlatform() override;
  SdlPlatform(const SdlPlatform&) = delete;
  SdlPlatform& operator=(const SdlPlatform&) = delete;

  bool openGraphics() override;
  void closeGraphics() override;
  void restoreMachine() override;
  void setTimerPeriod(std::uint32_t cycles) override;
  void setToneDivisor(std::uint16_t divisor) override;
  void setSpeaker(bool on) override;
  void maskInterrupts() override;
  void unmaskInterrupts() override;
  void idle() override;
  TimeOfDay timeOfDay() override;
  bool stdinIsConsole() override { return !stdinRedirected_; }
  bool stdoutIsConsole() override { return stdoutTerminal_; }
  int readStdinByte() override;
  void writeError(std::string_view line) override;

 private:
  enum class Source { clock, audio };

  std::uint64_t nowNanos() const;
  std::uint64_t nowCycles() const;

  // Screen.
  void present();
  void drawReduced(SDL_Surface* target, const Layout& layout);
  void destroyGraphics();
  // Acts on the queued events (keys, the window); gathers them first when asked.
  bool pumpEvents(bool pump = true);
  bool handleEvent(const SDL_Event& event);

  // Timer and sound.
  bool openAudio();
  void closeAudio();
  bool audioReady();
  void fillAudio(std::int16_t* out, std::size_t count);
  static void SDLCALL audioCallback(void* self, Uint8* stream, int length);
  void letLogicLook(std::chrono::steady_clock::time_point until);
  void takeBackFromAudio();
  bool deliverDueInterrupt();
  bool serviceTimer();
  std::uint64_t nextDeadlineNanos(std::uint64_t now) const;
  // True when it was SDL's own wait, which gathers the events.
  bool wait(std::uint64_t now);
  void checkEndSignal();

  // The terminal as the keyboard while there is no window (an error report's
  // key prompt when no display could be opened).
  void waitOnTerminal(int timeoutMs);
  void restoreTerminal();

  // Process.
  std::uint64_t startNanos_ = 0;
  bool stdinRedirected_ = false;
  bool stdinStream_ = false;  // a pipe or socket: reads may have to wait
  bool stdinTerminal_ = false;
  bool stdoutTerminal_ = false;
  bool tracePresent_ = false;
  bool presentedOnce_ = false;

  // Screen.
  SDL_Window* window_ = nullptr;
  std::uint64_t shownGeneration_ = 0;
  bool refresh_ = false;      // exposed: the window needs its pixels again
  bool redrawWhole_ = false;  // resized: everything is drawn anew
  // What the window's pixels show: the surface, the pixel values of its
  // palette, and the window surface they were drawn on.
  std::vector<std::uint8_t> drawn_ = std::vector<std::uint8_t>(screenWidth * screenHeight);
  std::array<std::uint32_t, 16> drawnValues_{};
  SDL_Surface* drawnOn_ = nullptr;
  int drawnWidth_ = 0, drawnHeight_ = 0;
  std::vector<std::uint32_t> reduced_;
  ScanMapper keys_;

  // The terminal's settings before it became the keyboard.
  bool terminalRaw_ = false;
  termios savedTerminal_{};

  // Timer on the logic thread: who drives it, and the clock's schedule in
  // cycles since the start.
  Source source_ = Source::clock;
  std::uint32_t period_ = systemTickCycles;
  std::uint64_t nextTimer_ = systemTickCycles;
  bool inClockInterrupt_ = false;
  bool owedSystemTick_ = false;
  std::uint64_t clockInterruptCycle_ = 0;

  // Sound. The device lock guards the renderer and the sample timer; the
  // hand-over values are atomics.
  SDL_AudioDeviceID device_ = 0;
  bool audioBroken_ = false;   // no device, or it stopped calling back
  int maskDepth_ = 0;
  SDL_AudioDeviceID lockedDevice_ = 0;
  std::uint64_t closeAudioAtNanos_ = 0;  // 0: not scheduled
  std::unique_ptr<SpeakerRenderer> speaker_;
  SampleTimer sampleTimer_;            // audio thread, or under the lock
  std::uint32_t audioPeriod_ = toneTickCycles;
  std::uint64_t installCycle_ = 0;     // clock cycle at which the audio took over
  std::uint64_t interruptCycle_ = 0;   // of the interrupt the callback is running
  std::atomic<bool> audioDrives_{false};
  std::atomic<std::uint64_t> handbackNext_{0};
  std::atomic<std::uint32_t> handbackPeriod_{systemTickCycles};
  std::atomic<std::uint64_t> lastCallbackNanos_{0};
  // Interrupts the callback has run, and how many of them the logic has
  // looked at (entered idle after); under lookMutex_.
  std::mutex lookMutex_;
  std::condition_variable lookCv_;
  std::uint64_t delivered_ = 0;
  std::uint64_t looked_ = 0;
};

}  // namespace vw::sdl
