#pragma once
// The real machine's core: the monotonic clock for the PC timer, an audio
// device for the speaker, the process's signals and standard input; the screen
// and the keyboard are a display backend: a window (of its own, or the one a
// screen-saver daemon hands over in XSCREENSAVER_WINDOW) or, without a
// graphical display, the terminal on standard output. The devices come from
// the entry (Devices), so that the core knows no SDL, X11 or terminal.
//
// Timer and sound: platform/core/timer_handover.hpp. The idle sleeps until
// the next thing the logic can observe falls due (a system tick that makes
// the periodic event due, the end of a tune), or until a key, a signal, the
// window or the sound device acts.
//
// Screen: mode 12 takes the first display backend that opens, in the order
// the entry gives them; with none of them it cannot be set.
//
// Environment: VOLTWING_TRACE_PRESENT=1 prints the time of the first present
// to standard error (for measurements).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/core/audio_device.hpp"
#include "platform/core/display_backend.hpp"
#include "platform/core/timer_handover.hpp"
#include "platform/platform.hpp"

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
  // The clock; null: the system's monotonic clock.
  Clock* clock = nullptr;
};

class RealPlatform final : public Platform {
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
  void writeConsole(std::string_view text) override;

 private:
  std::uint64_t nowNanos() const { return clock_->nowNanos(); }

  // Screen and keys, through the display backend while one is open.
  void presentScreen();
  bool pumpInput(bool gather);
  // Tells the services what the backends saw; a closed window or a lost
  // display ends the run. True when a key was delivered.
  bool deliver(Happenings& seen);

  // True when it was the backend's own wait, which gathers the events.
  bool wait(std::uint64_t now);
  void checkEndSignal();

  Devices devices_;
  std::unique_ptr<MonotonicClock> ownClock_;
  Clock* clock_;

  // Process.
  bool stdinRedirected_ = false;
  bool stdinStream_ = false;  // a pipe or socket: a byte may not have come yet
  bool stdinTerminal_ = false;
  bool stdoutTerminal_ = false;
  bool tracePresent_ = false;
  bool presentedOnce_ = false;

  // Screen: the backend of the last mode 12, open until it is left.
  std::unique_ptr<DisplayBackend> screen_;
  bool screenOpen_ = false;
  // The picture as last handed to the backend, for what changed since.
  std::vector<std::uint8_t> shown_;
  std::array<Rgb6, 16> shownPalette_{};
  std::uint64_t shownGeneration_ = 0;
  bool shownValid_ = false;
  Frame frame_;
  Happenings seen_;
  // The terminal as the keyboard while there is no screen (an error report's
  // key prompt when no display could be opened).
  std::unique_ptr<KeyBackend> promptKeys_;
  bool promptKeysTried_ = false;

  std::unique_ptr<TimerHandover> timer_;
};

}  // namespace vw::core
