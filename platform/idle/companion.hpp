// The companion's life: picks the session's idle signal, starts the saver on
// idle, waits for it, ends it when the session turns active without the
// saver ending or when the session locks or inhibits, and goes on watching.
#pragma once

#include <string>

#include "platform/idle/options.hpp"

namespace vw::idle {

// The exit status: 0 when told to stop or the session ended, 1 when the
// session offers nothing to follow or the saver cannot be found.
int runCompanion(const Options& options, const std::string& selfPath);
// The saver: `given` when set, else `voltwing` beside selfPath, else on PATH;
// "" when none is executable.
std::string findSaver(const std::string& given, const std::string& selfPath, const char* path);

}  // namespace vw::idle
