#include "platform/platform.hpp"

namespace vw {

namespace {
Platform* current = nullptr;
}

Platform& platform() { return *current; }
void setPlatform(Platform* p) { current = p; }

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
