#include "platform/core/audio_module.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace vw::core {

namespace {

// The folder of the saver's own executable (links followed: a daemon may
// start it through one), with a final '/'.
std::string ownFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string p(path, static_cast<std::size_t>(n));
  return p.substr(0, p.rfind('/') + 1);
}

}  // namespace

bool silenceWanted() {
  const char* silent = std::getenv("VOLTWING_SILENT");
  return silent && *silent && std::string_view(silent) != "0";
}

std::unique_ptr<AudioDevice> loadAudioDevice() {
  if (silenceWanted()) return nullptr;
  const std::string folder = ownFolder();
  if (folder.empty()) return nullptr;
  // Beside the saver in a build, in the library folder of the install it
  // belongs to (found from the saver, so that any prefix works).
  void* module = nullptr;
  for (const std::string& where :
       {folder + VOLTWING_AUDIO_MODULE, folder + VOLTWING_MODULE_FROM_BIN "/" VOLTWING_AUDIO_MODULE}) {
    module = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module) break;
  }
  if (!module) return nullptr;
  using Entry = AudioDevice* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(module, audioModuleEntry));
  if (!entry) return nullptr;
  return std::unique_ptr<AudioDevice>(entry());
}

}  // namespace vw::core
