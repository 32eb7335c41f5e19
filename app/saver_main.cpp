// voltwing: the screen saver on the real machine (a window or the terminal,
// the sound device, the monotonic clock). Its arguments are ignored.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "logic/saver.hpp"
#include "platform/core/modules.hpp"
#include "platform/core/process.hpp"
#include "platform/core/real_platform.hpp"
#include "platform/terminal/terminal_backend.hpp"

int main(int, char**) {
  using namespace vw;
  // The character set of the user's locale, which decides what a terminal
  // is given (UTF-8 block characters or plain ASCII); before any thread.
  const std::string codeset = terminal::localeCodeset();
  // Without a session bus there is none to start: a library asking for one
  // (SDL's sound thread asks for real-time priority through D-Bus) would
  // launch a bus that outlives the saver.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  core::installSignalHandlers();
  const bool stdinTerminal = isatty(STDIN_FILENO) == 1;
  core::Devices devices;
  // The window a daemon hands over; else windows of its own on every monitor,
  // on Wayland when the session has it (and X11 when that fails), then on X11;
  // else the terminal. Each display system is a module, loaded only when the
  // environment names its display.
  devices.displays.push_back([]() -> std::unique_ptr<core::DisplayBackend> {
    if (auto wayland = core::openWaylandDisplay()) return wayland;
    return core::openX11Display();
  });
  devices.displays.push_back(
      [stdinTerminal, codeset] { return terminal::TerminalBackend::open(stdinTerminal, codeset); });
  devices.promptKeys = [stdinTerminal] { return terminal::TerminalKeys::open(stdinTerminal); };
  // The tune with a picture on a graphical display; in a terminal it runs
  // silent, loading no sound library. A daemon blanking several screens
  // starts a copy on each: one plays the tune.
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  const bool graphical = set("DISPLAY") || set("WAYLAND_DISPLAY") || set("XSCREENSAVER_WINDOW");
  if (graphical && core::handedWindowPlaysSound()) devices.audio = core::loadAudioDevice;
  core::RealPlatform machine(std::move(devices));
  return runSaver(machine, noRunLog());
}
