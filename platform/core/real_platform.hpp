#pragma once
// The real machine's core: the monotonic clock for the PC timer, an audio
// device for the speaker, the process's signals and standard input; the screen
// and the keyboard are a display backend: a window (of its own, or the one a
// screen-saver daemon hands over in XSCREENSAVER_WINDOW) or, without a
// graphical display, the terminal on standard output. The devices come from
// the entry (Devices), so that the core knows no SDL, X11 or terminal.
//
// Timer: while a tune plays and a sound device is open, the audio callback is
// the timer interrupt. It counts timer cycles per sample and runs
// timerInterrupt() every period, so that the tone service's speaker changes
// land on exact samples. Otherwise the interrupts come from the monotonic
// clock, delivered by idle() on the logic thread; without a sound device that
// includes the tone ticks, so a silent run keeps the same timing.
//
// Screen: mode 12 takes the first display backend that opens, in the order
// the entry gives them; with none of them it cannot be set.
//
// Environment: VOLTWING_TRACE_PRESENT=1 prints the time of the first present
// to standard error (for measurements).
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/audio_device.hpp"
#include "platform/core/display_backend.hpp"
#include "platform/core/timing.hpp"
#include "platform/platform.hpp"

namespace vw {
class SpeakerRenderer;
}

namespace vw::core {

// What the real machine is made of, from the entry.
struct Devices {
  // The display backends in the order mode 12 tries them; each gives null
  // when it cannot be had.
  std::vector<std::function<std::unique_ptr<DisplayBackend>()>> displays;
  // The keyboard of an error report's prompt when no display opened (the
  // terminal); may give null.
  std::function<std::unique_ptr<KeyBackend>()> promptKeys;
  // The sound device; null (or giving null): a silent machine.
  std::function<std::unique_ptr<AudioDevice>()> audio;
  // Last of the ending, after every device is closed.
  std::function<void()> shutdown;
};

class RealPlatform final : public Platform, private AudioSink {
 public:
  explicit RealPlatform(Devices devices);
  ~RealPlatform() override;
  RealPlatform(const RealPlatform&) = delete;
  RealPlatform& operator=(const RealPlatform&) = delete;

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

  // Screen and keys, through the display backend while one is open.
  void presentScreen(bool deviceOnly);
  bool pumpInput(bool gather);

  // Timer and sound.
  bool openAudio();
  void closeAudio();
  bool audioReady();
  void fillAudio(std::int16_t* out, std::size_t count) override;
  // The open device, for DeviceLock; null while none is open.
  AudioDevice* lockable() const;
  void letLogicLook(std::chrono::steady_clock::time_point until);
  void takeBackFromAudio();
  bool deliverDueInterrupt();
  bool serviceTimer();
  std::uint64_t nextDeadlineNanos(std::uint64_t now) const;
  // True when it was SDL's own wait, which gathers the events.
  bool wait(std::uint64_t now);
  void checkEndSignal();

  Devices devices_;

  // Process.
  std::uint64_t startNanos_ = 0;
  bool stdinRedirected_ = false;
  bool stdinStream_ = false;  // a pipe or socket: a byte may not have come yet
  bool stdinTerminal_ = false;
  bool stdoutTerminal_ = false;
  bool tracePresent_ = false;
  bool presentedOnce_ = false;

  // Screen: the backend of the last mode 12, open until it is left.
  std::unique_ptr<DisplayBackend> screen_;
  bool screenOpen_ = false;
  // The terminal as the keyboard while there is no screen (an error report's
  // key prompt when no display could be opened).
  std::unique_ptr<KeyBackend> promptKeys_;
  bool promptKeysTried_ = false;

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
  std::unique_ptr<AudioDevice> audio_;
  bool device_ = false;        // audio_ is open
  bool audioBroken_ = false;   // no device, or it stopped calling back
  int maskDepth_ = 0;
  bool lockedDevice_ = false;  // the mask holds the device lock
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

}  // namespace vw::core
