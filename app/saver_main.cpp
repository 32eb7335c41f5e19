// voltwing: the screen saver on the real machine (an SDL2 window, the sound
// device, the monotonic clock). Its arguments are ignored.
#include "logic/saver.hpp"
#include "platform/sdl/host.hpp"
#include "platform/sdl/sdl_platform.hpp"

int main(int, char**) {
  vw::sdl::installSignalHandlers();
  vw::sdl::SdlPlatform machine;
  return vw::runSaver(machine);
}
