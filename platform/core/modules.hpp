#pragma once
// The devices that bring libraries of their own are modules loaded at run
// time (shared libraries beside the saver, or in the install's library
// folder), each only when a run wants it: the sound device (SDL2's audio and
// the sound servers' libraries), the X11 display (Xlib) and the Wayland one
// (libwayland, xkbcommon). A terminal run maps none of them, a silent X11 run
// Xlib alone. A module that is missing or does not load is a device that
// cannot be opened.
#include <memory>

#include "platform/core/audio_device.hpp"
#include "platform/core/display_backend.hpp"
#include "platform/core/module_host.hpp"

namespace vw::core {

// Whether the environment asks for a silent run.
bool silenceWanted();

// The module's device; null when sound is not wanted, or the module or a
// device cannot be had. The module stays loaded to the end of the process.
std::unique_ptr<AudioDevice> loadAudioDevice();

// The windows on the Wayland compositor or the X display the environment
// names; null when it names none, the module cannot be loaded, or the
// display cannot be opened. A module stays loaded to the end of the process.
std::unique_ptr<DisplayBackend> openWaylandDisplay();
std::unique_ptr<DisplayBackend> openX11Display();

// Whether this copy should play the sound (the X11 module's answer when a
// daemon hands over a window); true without a handed window.
bool handedWindowPlaysSound();

}  // namespace vw::core
