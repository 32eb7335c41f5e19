#pragma once
// The recorder's command line.
#include <string>
#include <vector>

#include "platform/sim/sim_platform.hpp"

namespace vw {

struct RecorderCommand {
  SimOptions options;
  bool help = false;
  bool version = false;
  std::string error;  // one line naming the bad option; empty when all is well
};

RecorderCommand parseRecorderArguments(const std::vector<std::string>& args);
extern const char* const recorderUsage;

}  // namespace vw
