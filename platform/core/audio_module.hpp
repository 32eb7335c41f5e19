#pragma once
// The sound device, loaded at run time from its module (a shared library
// beside the saver, or in the install's library folder) only when the run
// wants sound: a silent run (VOLTWING_SILENT=1) loads nothing.
#include <memory>

#include "platform/core/audio_device.hpp"

namespace vw::core {

// The name of the module's one entry: a new device, or null when there is no
// sound to be had.
inline constexpr const char* audioModuleEntry = "voltwingOpenAudioDevice";

// Whether the environment asks for a silent run.
bool silenceWanted();

// The module's device; null when sound is not wanted, or the module or a
// device cannot be had. The module stays loaded to the end of the process.
std::unique_ptr<AudioDevice> loadAudioDevice();

}  // namespace vw::core
