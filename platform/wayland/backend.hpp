#pragma once
// The saver on a Wayland desktop, as a plain Wayland client (no SDL, no GL):
// a fullscreen xdg-shell window on every output, the same picture on each,
// outputs that come and go followed (client.hpp, outputs.hpp, window.hpp,
// seat.hpp). Nothing asks the compositor to keep its idle blanking away.
//
// Used when WAYLAND_DISPLAY names a compositor and no daemon hands over an
// X11 window. One copy serves a display: a second one started there reports
// its window closed at once (the run ends with status 0), so that the
// keyboard stays with the first.
#include <memory>
#include <optional>

#include "platform/core/display_backend.hpp"

namespace vw::wayland {

class Client;
class DisplayLock;

class WaylandBackend final : public core::DisplayBackend {
 public:
  // The windows, or null when there is no compositor or it lacks what the
  // saver needs (shared memory, subsurfaces, xdg-shell, an output).
  static std::unique_ptr<WaylandBackend> open();
  ~WaylandBackend() override;
  WaylandBackend(const WaylandBackend&) = delete;
  WaylandBackend& operator=(const WaylandBackend&) = delete;

  std::optional<core::LockStates> locksAtOpen() const override { return locks_; }
  bool present(const core::Frame& frame) override;
  void pump(bool gather, core::Happenings& out) override;
  bool wait(int timeoutMs) override;
  void close() override;

 private:
  WaylandBackend(std::unique_ptr<DisplayLock> lock, std::unique_ptr<Client> client);
  std::unique_ptr<DisplayLock> lock_;
  std::unique_ptr<Client> client_;  // null for a second copy
  std::optional<core::LockStates> locks_;
};

}  // namespace vw::wayland
