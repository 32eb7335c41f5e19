/*
 * Turns the compositor's idle and resumed events into calls of one callback, with true for idle
 * and false for resumed. connect() collects the globals, follow() then starts a timeout on the
 * protocol that was found, and from there the event loop calls prepare(), polls fd() and calls
 * afterPoll(). The listeners receive a pointer to Globals as their data, so that struct must keep
 * its address while the connection lives.
 */
#include "platform/idle/wayland_idle.hpp"

#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"

namespace vw::idle {

// The proxies stay null until they are bound or created, and the destructor and offersIdle() read
// them as flags for what exists.
struct WaylandIdle::Globals {
  std::function<void(bool)> changed;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  ext_idle_notifier_v1* notifier = nullptr;
  ext_idle_notification_v1* notification = nullptr;
  org_kde_kwin_idle* kdeIdle = nullptr;
  org_kde_kwin_idle_timeout* kdeTimeout = nullptr;
};

namespace {

// Runs during the roundtrip in connect(), once for each global announced. The first seat is kept,
// and a further one matches no branch and is ignored. Binding version 1 works with whatever
// version the compositor offers.
void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* g = static_cast<WaylandIdle::Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat) {
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0) {
    g->notifier =
        static_cast<ext_idle_notifier_v1*>(wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0) {
    g->kdeIdle = static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
  }
}
// libwayland aborts on an event whose listener entry is null, so this empty function has to stand
// in the table.
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

void onIdled(void* data, ext_idle_notification_v1*) { static_cast<WaylandIdle::Globals*>(data)->changed(true); }
void onResumed(void* data, ext_idle_notification_v1*) { static_cast<WaylandIdle::Globals*>(data)->changed(false); }
const ext_idle_notification_v1_listener notificationListener = {onIdled, onResumed};

void onKdeIdle(void* data, org_kde_kwin_idle_timeout*) { static_cast<WaylandIdle::Globals*>(data)->changed(true); }
void onKdeResumed(void* data, org_kde_kwin_idle_timeout*) { static_cast<WaylandIdle::Globals*>(data)->changed(false); }
const org_kde_kwin_idle_timeout_listener kdeTimeoutListener = {onKdeIdle, onKdeResumed};

}  // namespace

std::unique_ptr<WaylandIdle> WaylandIdle::connect(std::function<void(bool idle)> changed) {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  std::unique_ptr<WaylandIdle> w(new WaylandIdle());
  w->display_ = display;
  w->globals_ = std::make_unique<Globals>();
  w->globals_->changed = std::move(changed);
  w->globals_->registry = wl_display_get_registry(display);
  wl_registry_add_listener(w->globals_->registry, &registryListener, w->globals_.get());
  // The announcements arrive within this roundtrip, so offersIdle() and follow() can rely on the
  // globals afterwards. On failure the destructor of w closes the display.
  if (wl_display_roundtrip(display) < 0) return nullptr;
  return w;
}

// The notification and timeout go before the objects that made them, and the display goes last
// because the proxies belong to it.
WaylandIdle::~WaylandIdle() {
  if (!display_) return;
  Globals& g = *globals_;
  if (g.notification) ext_idle_notification_v1_destroy(g.notification);
  if (g.notifier) ext_idle_notifier_v1_destroy(g.notifier);
  if (g.kdeTimeout) org_kde_kwin_idle_timeout_release(g.kdeTimeout);
  if (g.kdeIdle) org_kde_kwin_idle_destroy(g.kdeIdle);
  if (g.seat) wl_seat_destroy(g.seat);
  if (g.registry) wl_registry_destroy(g.registry);
  wl_display_disconnect(display_);
}

bool WaylandIdle::offersIdle() const { return globals_->seat && (globals_->notifier || globals_->kdeIdle); }

bool WaylandIdle::follow(std::uint32_t timeoutMs) {
  Globals& g = *globals_;
  if (!g.seat) return false;
  if (g.notifier) {
    // The two protocols take the seat and the timeout in opposite order.
    g.notification = ext_idle_notifier_v1_get_idle_notification(g.notifier, timeoutMs, g.seat);
    ext_idle_notification_v1_add_listener(g.notification, &notificationListener, &g);
    protocol_ = "ext_idle_notifier_v1";
  } else if (g.kdeIdle) {
    g.kdeTimeout = org_kde_kwin_idle_get_idle_timeout(g.kdeIdle, g.seat, timeoutMs);
    org_kde_kwin_idle_timeout_add_listener(g.kdeTimeout, &kdeTimeoutListener, &g);
    protocol_ = "org_kde_kwin_idle";
  } else {
    return false;
  }
  // EAGAIN means the socket is full for now; the rest of the request goes out with the flush in
  // prepare().
  return wl_display_flush(display_) >= 0 || errno == EAGAIN;
}

int WaylandIdle::fd() const { return wl_display_get_fd(display_); }

bool WaylandIdle::prepare() {
  // A read cannot be announced while events wait in the queue, so they are dispatched first, which
  // may already call the callback.
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return false;
  }
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
    // The caller does not go on to afterPoll() after a failure, so the announced read is withdrawn
    // here.
    wl_display_cancel_read(display_);
    return false;
  }
  return true;
}

// Completes a successful prepare(): the announced read must be either carried out or cancelled
// before the next one.
bool WaylandIdle::afterPoll(bool readable) {
  if (readable) {
    if (wl_display_read_events(display_) < 0) return false;
  } else {
    wl_display_cancel_read(display_);
  }
  // Reading only queues the events; the listeners run here.
  return wl_display_dispatch_pending(display_) >= 0;
}

}  // namespace vw::idle
