#pragma once
// The simulated machine: virtual time in PC timer cycles, advanced only when
// the program idles, to the next thing that can change anything. It records
// what a person would see and hear.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "services/scancode.hpp"

namespace vw {

struct ScriptedKey {
  std::uint64_t cycle = 0;
  std::string name;
  std::vector<ScanEvent> events;
};

struct ScheduledSnapshot {
  std::uint64_t cycle = 0;
  std::string path;
};

struct SimOptions {
  std::uint32_t startHundredths = 0;  // time of day at virtual time 0
  std::uint64_t endCycle = 60ull * timerHz;
  std::vector<ScriptedKey> keys;  // in any order
  std::vector<ScheduledSnapshot> snapshots;
  std::string stdinPath;                  // empty: the console (and so is a device such as /dev/null)
  std::string gifPath, wavPath, logPath;  // empty: not written; log "-" is stdout
};

std::uint64_t secondsToCycles(double seconds);

class SimPlatform final : public Platform, public RunLog {
 public:
  explicit SimPlatform(SimOptions options);
  ~SimPlatform() override;

  // Opens every output; false with errors() filled when one cannot be written.
  bool prepare();
  // Completes the outputs after the run; false with errors() filled on failure.
  bool finish();
  const std::vector<std::string>& errors() const { return errors_; }

  std::uint64_t now() const { return now_; }
  std::uint32_t timerPeriod() const { return timerPeriod_; }
  bool speakerOn() const { return speakerOn_; }
  double seconds() const;
  // What the screen shows now, in 8-bit colour (the test's view of it).
  std::uint32_t pixelRgb(int x, int y) const;

  bool openGraphics() override;
  void closeGraphics() override;
  void setTimerPeriod(std::uint32_t cycles) override;
  void setToneDivisor(std::uint16_t divisor) override;
  void setSpeaker(bool on) override;
  void idle() override;
  TimeOfDay timeOfDay() override;
  bool stdinIsConsole() override;
  bool stdoutIsConsole() override { return true; }
  int readStdinByte() override;
  void writeError(std::string_view line) override;
  void writeConsole(std::string_view text) override { console_ += text; }

  void noteTick(int count) override;
  void noteSeed(float timeOfDay, std::uint32_t state) override;
  void noteBolt(int x, int y, int picks) override;
  void noteCaption(int slot, int colour, int column, std::string_view text) override;
  void noteTone(int kind, int ticks, int divisor) override;
  void notePause() override;
  void noteResume() override;
  void noteBreak() override;
  void noteError(int number, std::string_view message) override;
  void noteExit(int status, EndReason reason) override;

  // Errors that the run's own report went to (kept for tests).
  const std::vector<std::string>& reportedErrors() const { return reported_; }
  // What went to the console as text.
  const std::string& consoleText() const { return console_; }

 private:
  struct Media;
  void present();
  void takeSnapshot(const std::string& path);
  void renderAudioUntil(std::uint64_t cycle);
  template <typename... Args>
  void log(const char* format, Args... args);
  void noteKey(const std::string& name);
  void fail(const std::string& message);

  SimOptions options_;
  std::uint64_t now_ = 0;
  std::uint32_t timerPeriod_ = systemTickCycles;
  std::uint64_t nextTimer_ = systemTickCycles;
  std::size_t nextKey_ = 0;
  std::size_t nextSnapshot_ = 0;
  bool graphics_ = false;
  bool speakerOn_ = false;
  std::uint64_t shownGeneration_ = ~0ull;
  int stdinFd_ = -1;
  bool stdinRedirected_ = false;
  bool stdinStream_ = false;  // a pipe, FIFO or socket, which may be silent
  bool silentDeadlineSet_ = false;
  std::chrono::steady_clock::time_point silentDeadline_;
  std::FILE* logStream_ = nullptr;
  std::unique_ptr<Media> media_;
  std::vector<std::string> errors_;
  std::vector<std::string> reported_;
  std::string console_;
};

}  // namespace vw
