#pragma once
// The saver on a Wayland desktop, as a plain Wayland client (no SDL video, no
// GL): a fullscreen xdg-shell window on every output, drawn in shared memory
// at the output's own pixels (an output with scale 2 gets a buffer twice its
// logical size), the same picture on each; outputs that come and go are
// followed. The seat's keyboard gives Linux key codes, which go through the
// same PC keyboard as on X11; the lock keys start as the compositor reports
// them. The pointer shows no cursor over the windows. Nothing asks the
// compositor to keep its idle blanking away.
//
// Used when WAYLAND_DISPLAY names a compositor and no daemon hands over an
// X11 window; SDL_VIDEODRIVER set to anything but "wayland" leaves Wayland to
// SDL's choice instead.
#include <memory>
#include <optional>

#include "platform/core/display_backend.hpp"

namespace vw::window {

class WaylandClient;

class WaylandBackend final : public core::DisplayBackend {
 public:
  // The windows, or null when there is no compositor or it lacks what the
  // saver needs (shared memory, xdg-shell, an output).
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
  explicit WaylandBackend(std::unique_ptr<WaylandClient> client);
  std::unique_ptr<WaylandClient> client_;
  std::optional<core::LockStates> locks_;
};

}  // namespace vw::window
