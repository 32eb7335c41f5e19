// The sound device as a module of its own, which the saver loads only when a
// run wants sound: SDL and the sound servers' libraries come with it, and a
// silent run, the terminal and the recorder never map them.
#include "platform/audio/sdl_audio_device.hpp"

extern "C" __attribute__((visibility("default"))) vw::core::AudioDevice* voltwingOpenAudioDevice() {
  return vw::audio::openSdlAudio().release();
}
