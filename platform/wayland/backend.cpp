#include "platform/wayland/backend.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/wayland/client.hpp"
#include "services/display.hpp"
#include "services/keyboard.hpp"
#include "services/runtime.hpp"
#include "services/timer.hpp"

namespace vw::wayland {

WaylandBackend::WaylandBackend(std::unique_ptr<DisplayLock> lock, std::unique_ptr<Client> client)
    : lock_(std::move(lock)), client_(std::move(client)) {}
WaylandBackend::~WaylandBackend() = default;

std::unique_ptr<WaylandBackend> WaylandBackend::open() {
  if (!waylandWanted()) return nullptr;
  auto lock = std::make_unique<DisplayLock>();
  if (!lock->take(std::getenv("XDG_RUNTIME_DIR"), std::getenv("WAYLAND_DISPLAY")))
    return std::unique_ptr<WaylandBackend>(new WaylandBackend(nullptr, nullptr));
  auto client = std::make_unique<Client>();
  if (!client->connect()) return nullptr;
  if (const auto l = client->locks()) setLockStates(l->num, l->caps, l->scroll);
  return std::unique_ptr<WaylandBackend>(new WaylandBackend(std::move(lock), std::move(client)));
}

bool WaylandBackend::present(bool deviceOnly) {
  if (!client_) return false;
  const DisplayState& d = displayState();
  (void)deviceOnly;
  shownGeneration_ = d.generation;
  return client_->present(d.surface.data(), window::paletteArgb(d.palette));
}

bool WaylandBackend::pump(bool gather) {
  if (!client_) endProgram(EndReason::window);
  client_->dispatch(gather, 0);
  if (!client_->lost().empty()) {
    std::fprintf(stderr, "voltwing: the connection to the Wayland display was lost (%s)\n", client_->lost().c_str());
    std::exit(1);
  }
  if (client_->closeAsked()) endProgram(EndReason::window);
  const auto keys = client_->takeKeys();
  for (const ReadKey& k : keys) keyInterrupt(k.event);
  return !keys.empty();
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
