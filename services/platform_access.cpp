/*
 * Holds the process-wide pointers through which other code reaches the platform and the run
 * recorder. The platform pointer starts null and is dereferenced unchecked, so setPlatform must
 * come before the first platform() call; the recorder starts as a log that does nothing, so
 * runLog() works at once. Neither setter takes ownership.
 */
#include "platform/platform.hpp"

#include <cstdint>
#include <string_view>

namespace vw {

namespace {

class NoRunLog final : public RunLog {
 public:
  void noteTick(int) override {}
  void noteSeed(float, std::uint32_t) override {}
  void noteBolt(int, int, int) override {}
  void noteCaption(int, int, int, std::string_view) override {}
  void noteTone(int, int, int) override {}
  void notePause() override {}
  void noteResume() override {}
  void noteBreak() override {}
  void noteError(int, std::string_view) override {}
  void noteExit(int, EndReason) override {}
};

NoRunLog silent;
Platform* current = nullptr;
RunLog* currentLog = &silent;

}  // namespace

Platform& platform() { return *current; }
void setPlatform(Platform* p) { current = p; }

RunLog& runLog() { return *currentLog; }
// Null brings the silent log back, so currentLog always points at a log.
void setRunLog(RunLog* log) { currentLog = log ? log : &silent; }
RunLog& noRunLog() { return silent; }

std::string_view endReasonName(EndReason reason) {
  switch (reason) {
    case EndReason::key: return "key";
    case EndReason::breakKey: return "break";
    case EndReason::error: return "error";
    case EndReason::stdinEnd: return "stdin-end";
    case EndReason::timeLimit: return "time-limit";
    case EndReason::signal: return "signal";
    case EndReason::window: return "window-closed";
  }
  return "unknown";
}

}  // namespace vw
