#include "platform/audio/sdl_audio_device.hpp"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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
// Returns the folder of the socket it found (where the server keeps its pid
// file too), "-" for an address set by hand, or empty for none.
std::string choosePulseServer() {
  if (envSet("PULSE_SERVER")) return "-";
  std::string dir;
  if (const char* path = std::getenv("PULSE_RUNTIME_PATH"); path && *path) {
    dir = path;
  } else if (const std::string runtime = runtimeDir(); !runtime.empty()) {
    dir = runtime + "/pulse";
  }
  if (dir.empty() || !isOwnSocket(dir + "/native")) dir = "/run/pulse";  // a system-wide server
  const std::string socket = dir + "/native";
  struct stat st {};
  if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return "";
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  return dir;
}

// Whether the PulseAudio server of folder `dir` is PipeWire's service of it:
// the process of its pid file is PipeWire's. Through that service SDL2's
// PulseAudio driver hands the server only what it asks for, a quarter of a
// buffer at a time, so the server holds about 10 ms and a thread held up that
// long on a busy machine lets the tune fall silent; PipeWire's own driver
// fills a whole buffer for each of the server's cycles.
bool pulseIsPipewire(const std::string& dir) {
  if (dir.empty() || dir == "-") return false;
  std::ifstream pidFile(dir + "/pid");
  long pid = 0;
  if (!(pidFile >> pid) || pid <= 0) return false;
  std::ifstream commFile("/proc/" + std::to_string(pid) + "/comm");
  std::string comm;
  return std::getline(commFile, comm) && comm.rfind("pipewire", 0) == 0;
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
// server itself, or PipeWire's service of it), PipeWire, then plain ALSA;
// PipeWire first where it is what serves PulseAudio. A server's driver is
// tried only when its socket is there, so that no library goes looking for a
// server that is not running.
std::string driverOrder() {
  const std::string pulseDir = choosePulseServer();
  const bool pipewire = pipewireServerPresent();
  const bool pipewireFirst = pipewire && pulseIsPipewire(pulseDir);
  std::string order;
  if (pipewireFirst) order += "pipewire,";
  if (!pulseDir.empty()) order += "pulseaudio,";
  if (pipewire && !pipewireFirst) order += "pipewire,";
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

// SDL's own messages about sound (SDL3 reports a failing ALSA device and its
// disk driver on standard error) are not the saver's to print; the others go
// where they went.
SDL_LogOutputFunction sdlLog = nullptr;
void* sdlLogData = nullptr;

void SDLCALL quietAudioLog(void*, int category, SDL_LogPriority priority, const char* message) {
  if (category == SDL_LOG_CATEGORY_AUDIO) return;
  if (sdlLog) sdlLog(sdlLogData, category, priority, message);
}

void quietSdlAudio() {
  static bool done = false;
  if (done) return;
  done = true;
  SDL_LogGetOutputFunction(&sdlLog, &sdlLogData);
  SDL_LogSetOutputFunction(quietAudioLog, nullptr);
}

// What SDL's callback reaches: it outlives the device object, since SDL's
// open and close run on threads of their own and may not come back (a frozen
// sound server), and should the server wake up again, SDL's thread may still
// call back once.
struct CallbackLink {
  // The device's lock as the core sees it: held around every fill. SDL's own
  // lock is never taken, so that nothing waits on SDL.
  std::recursive_mutex lock;
  core::AudioSink* sink = nullptr;  // under the lock; null once closed
  bool paused = true;               // under the lock
  bool lost = false;                // under the lock
  std::atomic<SDL_AudioDeviceID> device{0};
  // Who lets the link go: the opener while it opens, else whoever closes.
  std::mutex stateMutex;
  bool opening = true;
  bool closed = false;
};

// SDL's opens and closes under way, each on a thread of its own. SDL's close
// waits for its device thread, which waits on the sound server without a
// time limit, and an open may take seconds (SDL3's ALSA driver); either would
// hold whoever called it. One that does not come back is left behind when
// the process ends. Never freed, as such a thread may outlive every
// destructor.
struct Pending {
  std::mutex mutex;
  std::condition_variable done;
  int count = 0;
  bool abandoned = false;  // one did not end in time: SDL is left as it is
};

Pending& pending() {
  static Pending* p = new Pending;
  return *p;
}

// How long a new device waits for SDL's work under way, and the ending: a
// close to a server that answers takes a few milliseconds, and at the ending
// nothing is lost by leaving SDL as it is, so it is not waited for long.
constexpr auto openDeadline = std::chrono::milliseconds(250);
constexpr auto endDeadline = std::chrono::milliseconds(50);

// True when none of SDL's work is under way by the deadline.
bool sdlIdle(std::chrono::milliseconds deadline) {
  Pending& p = pending();
  std::unique_lock lock(p.mutex);
  if (p.abandoned) return false;
  if (!p.done.wait_for(lock, deadline, [&p] { return p.count == 0; })) p.abandoned = true;
  return !p.abandoned;
}

// Runs `work` on a thread of its own, counted as SDL's work under way.
template <typename Work>
void inBackground(Work work) {
  {
    std::lock_guard lock(pending().mutex);
    ++pending().count;
  }
  std::thread([work] {
    work();
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    --p.count;
    p.done.notify_all();
  }).detach();
}

// SDL's callback. A device whose server has gone is marked stopped, and SDL
// goes on calling back, but paced by a sleep of its own instead of the sound:
// the sink hears of the loss once and fills no more.
void SDLCALL callback(void* userdata, Uint8* stream, int length) {
  auto& link = *static_cast<CallbackLink*>(userdata);
  std::lock_guard lock(link.lock);
  if (link.sink && !link.paused && !link.lost && SDL_GetAudioDeviceStatus(link.device.load()) == SDL_AUDIO_STOPPED) {
    link.lost = true;
    link.sink->deviceLost();
  }
  if (!link.sink || link.paused || link.lost) {
    std::memset(stream, 0, static_cast<std::size_t>(length));
    return;
  }
  link.sink->fillAudio(reinterpret_cast<std::int16_t*>(stream),
                       static_cast<std::size_t>(length) / sizeof(std::int16_t));
}

// Opens the device for `link`, then lets it run (paused in the link until the
// core says otherwise); a device that cannot be opened is lost to the sink.
void openDevice(CallbackLink* link, Uint16 samples) {
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(core::audioRate);
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = samples;
  want.callback = callback;
  want.userdata = link;
  SDL_AudioSpec got{};
  // No changes allowed: SDL converts to what the device takes, so the sink
  // always counts audioRate samples a second.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
  link->device.store(device);
  if (device == 0) {
    std::lock_guard lock(link->lock);
    if (link->sink) {
      link->lost = true;
      link->sink->deviceLost();
    }
  } else {
    // At once: the timeline counts from the first callback, and what SDL
    // plays before it is not counted. SDL opens a device paused, and its
    // device thread, paused, writes buffers of silence without calling back.
    // Up to 2.28 the open returns before that thread's first pass, so this
    // comes first as a rule; from 2.30 on the open waits for the thread to
    // start, and its first pass comes first as often as not: a buffer of
    // silence (21 ms) goes to the server ahead of the first callback's, and
    // the sound follows the timeline that much later (as many buffers more as
    // the server takes at once, should this thread be held up here). SDL2
    // tells nothing of it (no latency, no count of what it wrote), so the
    // gap is kept as short as it can be. The PulseAudio driver's pacing
    // (2.26 iterates its own main loop after every write, 2.32 waits on a
    // threaded one only while a buffer is not yet taken) changes nothing:
    // the server asks for what it holds, and takes it at once in both.
    SDL_PauseAudioDevice(device, 0);
  }
  bool closed = false;
  {
    std::lock_guard state(link->stateMutex);
    link->opening = false;
    closed = link->closed;
  }
  if (!closed) return;
  // Closed while it opened: the close is the opener's to make.
  if (device != 0) SDL_CloseAudioDevice(device);
  delete link;
}

class SdlAudioDevice final : public core::AudioDevice {
 public:
  SdlAudioDevice() = default;
  ~SdlAudioDevice() override {
    close();
    // An open or close that hangs holds SDL's audio state: nothing more of
    // SDL is touched, the process ends without it.
    if (!sdlIdle(endDeadline)) return;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  }
  SdlAudioDevice(const SdlAudioDevice&) = delete;
  SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

  // Returns at once: the device opens on a thread of its own and calls back
  // once it plays (a device that opens late is one that starts late); one
  // that cannot be opened is lost.
  bool open(core::AudioSink& sink) override {
    if (link_) return true;
    // SDL opens and closes its devices one at a time.
    if (!sdlIdle(openDeadline)) return false;
    auto* link = new CallbackLink;
    link->sink = &sink;
    link_ = link;
    const Uint16 samples = bufferSamples();
    inBackground([link, samples] { openDevice(link, samples); });
    return true;
  }
  // Returns at once: the sink hears no more from the device, which SDL closes
  // on a thread of its own.
  void close() override {
    if (!link_) return;
    CallbackLink* link = link_;
    link_ = nullptr;
    {
      std::lock_guard lock(link->lock);
      link->sink = nullptr;
    }
    bool opening = false;
    {
      std::lock_guard state(link->stateMutex);
      link->closed = true;
      opening = link->opening;
    }
    if (opening) return;  // the opener closes it
    const SDL_AudioDeviceID device = link->device.load();
    if (device == 0) {
      delete link;
      return;
    }
    inBackground([link, device] {
      SDL_CloseAudioDevice(device);
      delete link;
    });
  }
  void setPaused(bool paused) override {
    if (!link_) return;
    std::lock_guard lock(link_->lock);
    link_->paused = paused;
  }
  void lock() override {
    if (link_) link_->lock.lock();
  }
  void unlock() override {
    if (link_) link_->lock.unlock();
  }

 private:
  CallbackLink* link_ = nullptr;  // the open device's; its close lets it go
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
  quietSdlAudio();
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
