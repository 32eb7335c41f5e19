#pragma once
// What a display module and the saver that loads it agree on: the names of
// its entries, and the part of the core a module takes from the saver rather
// than keep a copy of its own (the signal state lives in the saver alone).
#include "platform/core/display_backend.hpp"

namespace vw::core {

struct ModuleHost {
  int (*endSignal)();
  int (*signalWakeFd)();
  void (*takeSignalWakes)();
};

// A display module's entry: its backend, or null when its display cannot be
// opened. The host outlives the backend.
using DisplayModuleEntry = DisplayBackend* (*)(const ModuleHost* host);
inline constexpr const char* displayModuleEntry = "voltwingOpenDisplay";

// The X11 module's answer to handedWindowPlaysSound().
using SoundChoiceEntry = bool (*)();
inline constexpr const char* soundChoiceEntry = "voltwingHandedWindowPlaysSound";

// The sound module's entry: a new device, or null when there is no sound to
// be had.
inline constexpr const char* audioModuleEntry = "voltwingOpenAudioDevice";

// Inside a module: the host its core calls go to, set by the entry before
// anything else.
void useHost(const ModuleHost& host);

}  // namespace vw::core
