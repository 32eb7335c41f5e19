#include "platform/core/modules.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/display_choice.hpp"
#include "platform/core/process.hpp"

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

// The named entry of a module, or null when the module or its entry cannot
// be had (dlopen prints nothing; the reason is not asked for).
void* moduleEntry(const char* module, const char* entry) {
  const std::string folder = ownFolder();
  if (folder.empty()) return nullptr;
  // Beside the saver in a build, in the library folder of the install it
  // belongs to (found from the saver, so that any prefix works).
  for (const std::string& where : {folder + module, folder + VOLTWING_MODULE_FROM_BIN "/" + module}) {
    if (void* handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL)) return dlsym(handle, entry);
  }
  return nullptr;
}

const ModuleHost host{endSignal, signalWakeFd, takeSignalWakes};

std::unique_ptr<DisplayBackend> openDisplay(const char* module) {
  const auto entry = reinterpret_cast<DisplayModuleEntry>(moduleEntry(module, displayModuleEntry));
  return std::unique_ptr<DisplayBackend>(entry ? entry(&host) : nullptr);
}

}  // namespace

bool silenceWanted() {
  const char* silent = std::getenv("VOLTWING_SILENT");
  return silent && *silent && std::string_view(silent) != "0";
}

std::unique_ptr<AudioDevice> loadAudioDevice() {
  if (silenceWanted()) return nullptr;
  using Entry = AudioDevice* (*)();
  const auto entry = reinterpret_cast<Entry>(moduleEntry(VOLTWING_AUDIO_MODULE, audioModuleEntry));
  return std::unique_ptr<AudioDevice>(entry ? entry() : nullptr);
}

std::unique_ptr<DisplayBackend> openWaylandDisplay() {
  return waylandWanted() ? openDisplay(VOLTWING_WAYLAND_MODULE) : nullptr;
}

std::unique_ptr<DisplayBackend> openX11Display() { return x11Wanted() ? openDisplay(VOLTWING_X11_MODULE) : nullptr; }

bool handedWindowPlaysSound() {
  if (!handedWindow()) return true;
  const auto entry = reinterpret_cast<SoundChoiceEntry>(moduleEntry(VOLTWING_X11_MODULE, soundChoiceEntry));
  return !entry || entry();
}

}  // namespace vw::core
