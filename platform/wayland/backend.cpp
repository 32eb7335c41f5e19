/*
 * Puts the saver on a Wayland display by passing the display calls on to a Client, with a lock for
 * each display. open() takes the lock before it connects, so a second copy never reaches the
 * compositor. That copy still gets a backend, but with a null client, which the calls here check
 * for before use. Closing disconnects first and gives up the lock last.
 */
#include "platform/wayland/backend.hpp"

#include <cstdlib>
#include <utility>

#include "platform/core/display_choice.hpp"
#include "platform/wayland/client.hpp"

namespace vw::wayland {

WaylandBackend::WaylandBackend(std::unique_ptr<DisplayLock> lock, std::unique_ptr<Client> client)
    : lock_(std::move(lock)), client_(std::move(client)) {
  if (client_) locks_ = client_->locks();
}
WaylandBackend::~WaylandBackend() = default;

std::unique_ptr<WaylandBackend> WaylandBackend::open() {
  if (!core::waylandWanted()) return nullptr;
  auto lock = std::make_unique<DisplayLock>();
  if (!lock->take(std::getenv("XDG_RUNTIME_DIR"), std::getenv("WAYLAND_DISPLAY")))
    return std::unique_ptr<WaylandBackend>(new WaylandBackend(nullptr, nullptr));
  auto client = std::make_unique<Client>();
  // Returning null destroys the lock too, so a failed start leaves the display free for another
  // copy.
  if (!client->connect()) return nullptr;
  return std::unique_ptr<WaylandBackend>(new WaylandBackend(std::move(lock), std::move(client)));
}

bool WaylandBackend::present(const core::Frame& frame) { return client_ && client_->present(frame); }

void WaylandBackend::pump(bool gather, core::Happenings& out) {
  if (!client_) {
    out.windowClosed = true;  // another copy has the display
    return;
  }
  client_->dispatch(gather, 0);
  client_->take(out);
}

bool WaylandBackend::wait(int timeoutMs) {
  if (client_) client_->dispatch(true, timeoutMs);
  return true;
}

// The client object stays: this may run from inside its own key handling.
void WaylandBackend::close() {
  if (client_) client_->disconnect();
  lock_.reset();
}

}  // namespace vw::wayland
