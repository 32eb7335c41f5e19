#pragma once
// The sound device on SDL2's audio subsystem: whatever driver the session
// has, mono 16-bit at the core's rate, converted by SDL to what the device
// takes.
#include <memory>

#include "platform/core/audio_device.hpp"

namespace vw::audio {

// Starts SDL's audio subsystem; null when it cannot start.
std::unique_ptr<core::AudioDevice> openSdlAudio();

}  // namespace vw::audio
