#pragma once
// The connection to the compositor and its event loop: the globals, the seat,
// the outputs with their windows. Nothing here calls up into the program:
// what happened (keys, a window closed, the connection lost) is kept for the
// backend to hand on, and libwayland's own messages are kept off standard
// error.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/wayland/globals.hpp"
#include "platform/wayland/outputs.hpp"
#include "platform/wayland/seat.hpp"

namespace vw::wayland {

// The lock that makes one copy of the saver the only one on a display: a file
// in XDG_RUNTIME_DIR named for the display, flock'ed while the copy runs.
class DisplayLock {
 public:
  // False when another copy holds it. Without a runtime folder there is no
  // lock to take, and the copy goes on.
  bool take(const char* runtimeDir, const char* waylandDisplay);
  ~DisplayLock();

 private:
  int fd_ = -1;
};
// The lock file's name for a display (a path in WAYLAND_DISPLAY flattened).
std::string lockFileName(const char* waylandDisplay);

class Client {
 public:
  ~Client();
  // Connects, binds and puts a window on every output; false when there is
  // no compositor or it lacks what the saver needs (shared memory,
  // subsurfaces, xdg-shell, an output).
  bool connect();
  // Brings every window up to the frame. True when something was sent.
  bool present(const core::Frame& frame);
  // Acts on the events that came; with `read`, first reads those waiting (up
  // to timeoutMs for them).
  void dispatch(bool read, int timeoutMs);
  // The windows and the connection let go; the client does nothing more.
  void disconnect();

  std::optional<core::LockStates> locks() const { return seat_ ? seat_->locks() : std::nullopt; }
  // What the events since the last call have brought.
  void take(core::Happenings& out);

 private:
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* iface, std::uint32_t version);
  static void globalRemove(void* data, wl_registry* registry, std::uint32_t name);
  static const wl_registry_listener registryListener;
  static const xdg_wm_base_listener wmBaseListener;

  bool roundtrip();
  void followOutputs();
  void loseConnection();

  Globals g_;
  wl_registry* registry_ = nullptr;
  std::unique_ptr<Seat> seat_;
  std::uint32_t seatName_ = 0;
  Outputs outputs_;
  bool windowsWanted_ = false;  // windows go on outputs (after the start)
  bool closeAsked_ = false;
  std::string lost_;  // why the connection was lost; empty while it holds
  bool lostTold_ = false;
};

}  // namespace vw::wayland
