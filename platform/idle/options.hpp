// The companion's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vw::idle {

struct Options {
  enum class Command { watch, enable, disable, help, version };
  Command command = Command::watch;
  // Seconds without input where the session has no idle time of its own
  // (a Wayland compositor, an X server whose screen saver is off).
  std::optional<int> timeoutSeconds;
  // Seconds the saver may stay once the session is active again (a key it
  // got ends it by itself meanwhile).
  int graceSeconds = 10;
  std::string saver;  // the saver's path; "" finds it
  bool verbose = false;
};

struct ParsedOptions {
  Options options;
  std::string error;  // "" when the line was understood
};

ParsedOptions parseOptions(const std::vector<std::string>& args);
// The arguments that give the same options again (for the autostart entry).
std::vector<std::string> optionArguments(const Options& options);
extern const char* const usageText;

}  // namespace vw::idle
