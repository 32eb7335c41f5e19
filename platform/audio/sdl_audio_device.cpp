#include "platform/audio/sdl_audio_device.hpp"

#include <SDL2/SDL.h>

#include "platform/core/timing.hpp"

namespace vw::audio {

namespace {

// Samples per audio buffer: about 10.7 ms, six tone ticks.
constexpr Uint16 bufferSamples = 512;

class SdlAudioDevice final : public core::AudioDevice {
 public:
  SdlAudioDevice() = default;
  ~SdlAudioDevice() override {
    close();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  }
  SdlAudioDevice(const SdlAudioDevice&) = delete;
  SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

  bool open(core::AudioSink& sink) override {
    if (device_) return true;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(core::audioRate);
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = bufferSamples;
    want.callback = callback;
    want.userdata = &sink;
    SDL_AudioSpec got{};
    // No changes allowed: SDL converts to what the device takes, so the sink
    // always counts audioRate samples a second.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
    return device_ != 0;
  }
  void close() override {
    if (!device_) return;
    SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
  void setPaused(bool paused) override {
    if (device_) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
  }
  void lock() override {
    if (device_) SDL_LockAudioDevice(device_);
  }
  void unlock() override {
    if (device_) SDL_UnlockAudioDevice(device_);
  }

 private:
  static void SDLCALL callback(void* sink, Uint8* stream, int length) {
    static_cast<core::AudioSink*>(sink)->fillAudio(reinterpret_cast<std::int16_t*>(stream),
                                                  static_cast<std::size_t>(length) / sizeof(std::int16_t));
  }

  SDL_AudioDeviceID device_ = 0;
};

}  // namespace

std::unique_ptr<core::AudioDevice> openSdlAudio() {
  // The saver handles its own signals.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_APP_NAME, "Voltwing");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Speaker");
  if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  return std::make_unique<SdlAudioDevice>();
}

}  // namespace vw::audio
