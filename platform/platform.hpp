#pragma once
// The machine under the services: where pixels, sound, time and keys go.
// Implementations: platform/sim (virtual time, the recorder) and
// platform/core (the real machine, with its devices).
// The platform drives the services' interrupt entries (timerInterrupt and
// keyInterrupt in services/timer.hpp) from its idle, or from its audio thread.
#include <cstdint>
#include <string_view>

namespace vw {

constexpr std::uint32_t timerHz = 1193182;         // PC timer input
constexpr std::uint32_t systemTickCycles = 65536;  // 18.2065 Hz
constexpr std::uint32_t toneTickCycles = 2048;     // 582.6 Hz, 32 per system tick

// Mode 12's picture: 640x480 pixels, each one of 16 palette entries.
constexpr int screenWidth = 640;
constexpr int screenHeight = 480;

// A palette entry as the VGA's DAC holds it.
struct Rgb6 {
  std::uint8_t r = 0, g = 0, b = 0;  // 0-63 each
};

// A palette entry as a screen shows it: each 6-bit channel stretched to 8
// bits (63 is full brightness), as 0xRRGGBB.
constexpr std::uint8_t eightBit(std::uint8_t sixBit) {
  return static_cast<std::uint8_t>((sixBit > 63 ? 63 : sixBit) * 255 / 63);
}
constexpr std::uint32_t rgb8(Rgb6 c) {
  return static_cast<std::uint32_t>(eightBit(c.r)) << 16 | static_cast<std::uint32_t>(eightBit(c.g)) << 8 |
         eightBit(c.b);
}

// One key event as a PC keyboard reports it: a set-1 scan code, bit 7 set on
// release, with the prefix byte that the keyboard sends ahead of it.
constexpr std::uint8_t prefixNone = 0x00;
constexpr std::uint8_t prefixGrey = 0xE0;   // grey keys of a 101/102-key keyboard
constexpr std::uint8_t prefixPause = 0xE1;  // the Pause key (sent as E1 + 45/C5)
constexpr std::uint8_t releaseBit = 0x80;

struct ScanEvent {
  std::uint8_t prefix = prefixNone;
  std::uint8_t code = 0;
  constexpr bool released() const { return (code & releaseBit) != 0; }
  constexpr std::uint8_t key() const { return static_cast<std::uint8_t>(code & 0x7F); }
};

struct TimeOfDay {
  int hours = 0, minutes = 0, seconds = 0, hundredths = 0;
};

// Why a run ended, for the recorder's log.
enum class EndReason { key, breakKey, error, stdinEnd, timeLimit, signal, window };
std::string_view endReasonName(EndReason reason);

class Platform {
 public:
  virtual ~Platform() = default;

  // Mode 12 needs a 640x480 output device; false when there is none.
  virtual bool openGraphics() = 0;
  // Back to the text mode the program started in.
  virtual void closeGraphics() = 0;
  // Undo whatever the platform took over at start (signals, terminal modes).
  virtual void restoreMachine() {}

  // Timer channel 0: cycles between timer interrupts.
  virtual void setTimerPeriod(std::uint32_t cycles) = 0;
  // Timer channel 2 divisor and the speaker gate of port 61h.
  virtual void setToneDivisor(std::uint16_t divisor) = 0;
  virtual void setSpeaker(bool on) = 0;
  // Around state shared with the timer interrupt (the PC's cli/sti).
  virtual void maskInterrupts() {}
  virtual void unmaskInterrupts() {}

  // One pass of a wait loop: show a changed screen, then let time go on until
  // the next thing that can change anything.
  virtual void idle() = 0;

  virtual TimeOfDay timeOfDay() = 0;

  virtual bool stdinIsConsole() = 0;
  virtual bool stdoutIsConsole() = 0;
  // One byte of redirected standard input, without waiting: -1 at the end of
  // the input, noByteYet while a pipe or socket has none to give.
  static constexpr int noByteYet = -2;
  virtual int readStdinByte() = 0;
  virtual void writeError(std::string_view line) = 0;  // one line to standard error
  // Text on the console (standard output) while no picture shows the
  // run-time's messages: the key prompt of an error report when the display
  // could not be had.
  virtual void writeConsole(std::string_view text) { (void)text; }
};

// What happened, for a recorder (the simulated machine's log); the real
// saver keeps none.
class RunLog {
 public:
  virtual ~RunLog() = default;
  virtual void noteTick(int count) = 0;
  virtual void noteSeed(float timeOfDay, std::uint32_t state) = 0;
  virtual void noteBolt(int x, int y, int picks) = 0;
  virtual void noteCaption(int slot, int colour, int column, std::string_view text) = 0;
  virtual void noteTone(int kind, int ticks, int divisor) = 0;
  virtual void notePause() = 0;
  virtual void noteResume() = 0;
  virtual void noteBreak() = 0;
  virtual void noteError(int number, std::string_view message) = 0;
  virtual void noteExit(int status, EndReason reason) = 0;
};

Platform& platform();
void setPlatform(Platform* p);

// The log the services write to; a run without one notes nothing.
RunLog& runLog();
void setRunLog(RunLog* log);
RunLog& noRunLog();

}  // namespace vw
