#include "services/keypoll.hpp"

#include "platform/platform.hpp"
#include "services/keyboard.hpp"
#include "services/runtime.hpp"

namespace vw {

std::string pollKey() {
  if (!platform().stdinIsConsole()) {
    const int byte = platform().readStdinByte();
    // Nothing has come down the pipe yet: no key this time; the next pass
    // of the cycle looks again.
    if (byte == Platform::noByteYet) return {};
    if (byte < 0) endProgram(EndReason::stdinEnd);
    return std::string(1, static_cast<char>(byte));
  }
  const auto key = readKey();
  if (!key) return {};
  return keyString(*key);
}

}  // namespace vw
