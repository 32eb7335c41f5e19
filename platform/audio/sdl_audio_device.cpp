#include "platform/audio/sdl_audio_device.hpp"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/core/timing.hpp"

namespace vw::audio {

namespace {

// Samples per audio buffer, so that the device holds about 21 ms before it
// plays: SDL's PulseAudio and PipeWire drivers ask the server for one buffer
// of latency (with 10.7 ms a busy machine lets the server run dry now and
// then, and the tune comes with a gap), its ALSA driver sets up two.
Uint16 bufferSamples() {
  const char* driver = SDL_GetCurrentAudioDriver();
  return driver && std::string_view(driver) == "alsa" ? 512 : 1024;
}

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// A socket of ours: a server of another user turns us away, and its client
// library says so on standard error.
bool isOwnSocket(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid();
}

// XDG_RUNTIME_DIR, or empty when it is unset.
std::string runtimeDir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  return dir && *dir ? dir : "";
}

// A runtime folder that belongs to another user (as after su): its servers are
// not ours to reach, and PulseAudio's library complains on standard error at
// the mere sight of it, even through ALSA's configuration.
bool foreignRuntimeDir() {
  const std::string dir = runtimeDir();
  struct stat st {};
  return !dir.empty() && stat(dir.c_str(), &st) == 0 && st.st_uid != getuid();
}

// The PulseAudio server to use (the server itself, or PipeWire's service of
// it): an address set by hand, or its socket where libpulse looks for it.
// Found by its socket, it is named in PULSE_SERVER, so that libpulse neither
// looks elsewhere nor starts a server of its own when this one is gone.
bool choosePulseServer() {
  if (envSet("PULSE_SERVER")) return true;
  std::string socket;
  if (const char* dir = std::getenv("PULSE_RUNTIME_PATH"); dir && *dir) {
    socket = std::string(dir) + "/native";
  } else if (const std::string runtime = runtimeDir(); !runtime.empty()) {
    socket = runtime + "/pulse/native";
  }
  if (socket.empty() || !isOwnSocket(socket)) socket = "/run/pulse/native";  // a system-wide server
  struct stat st {};
  if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  return true;
}

bool pipewireServerPresent() {
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  const std::string name = remote && *remote ? remote : "pipewire-0";
  if (name.front() == '/') return isOwnSocket(name);
  const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
  const std::string base = dir && *dir ? dir : runtimeDir();
  return !base.empty() && isOwnSocket(base + "/" + name);
}

// The drivers to try, the session's sound server first: PulseAudio (the
// server itself, or PipeWire's service of it), PipeWire, then plain ALSA.
// A server's driver is tried only when its socket is there, so that no
// library goes looking for a server that is not running.
std::string driverOrder() {
  std::string order;
  if (choosePulseServer()) order += "pulseaudio,";
  if (pipewireServerPresent()) order += "pipewire,";
  order += "alsa";
  return order;
}

// ALSA prints its errors ("ALSA lib pcm.c:...: Unknown PCM default" on a
// machine without a sound card) on standard error unless a handler takes
// them. SDL loads libasound itself; loading it here first, and keeping it,
// makes it the same library, so the handler holds for SDL's use of it.
extern "C" void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsa() {
  static bool done = false;
  if (done) return;
  done = true;
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (!alsa) return;  // no ALSA: nothing to silence
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(quietAlsa);
}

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
    sink_ = &sink;
    lost_ = false;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(core::audioRate);
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = bufferSamples();
    want.callback = callback;
    want.userdata = this;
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
  // SDL's lock is held here. A device whose server has gone is marked
  // stopped, and SDL goes on calling back, but paced by a sleep of its own
  // instead of the sound: the sink hears of the loss once and fills no more.
  static void SDLCALL callback(void* self, Uint8* stream, int length) {
    auto& d = *static_cast<SdlAudioDevice*>(self);
    if (!d.lost_ && SDL_GetAudioDeviceStatus(d.device_) == SDL_AUDIO_STOPPED) {
      d.lost_ = true;
      d.sink_->deviceLost();
    }
    if (d.lost_) {
      std::memset(stream, 0, static_cast<std::size_t>(length));
      return;
    }
    d.sink_->fillAudio(reinterpret_cast<std::int16_t*>(stream),
                       static_cast<std::size_t>(length) / sizeof(std::int16_t));
  }

  std::atomic<SDL_AudioDeviceID> device_{0};
  core::AudioSink* sink_ = nullptr;
  bool lost_ = false;  // on the callback's thread, or before the device runs
};

}  // namespace

std::unique_ptr<core::AudioDevice> openSdlAudio() {
  // Silent on request: no sound library is even loaded.
  if (const char* silent = std::getenv("VOLTWING_SILENT"); silent && *silent && std::string_view(silent) != "0")
    return nullptr;
  // The saver handles its own signals.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_APP_NAME, "Voltwing");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Speaker");
  silenceAlsa();
  if (SDL_WasInit(SDL_INIT_AUDIO)) return std::make_unique<SdlAudioDevice>();
  // SDL_AUDIODRIVER, when the user sets it, is SDL's to follow.
  if (!envSet("SDL_AUDIODRIVER")) {
    if (foreignRuntimeDir()) return nullptr;
    SDL_SetHint(SDL_HINT_AUDIODRIVER, driverOrder().c_str());
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  return std::make_unique<SdlAudioDevice>();
}

}  // namespace vw::audio
