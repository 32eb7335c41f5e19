/*
 * Holds the connection to the compositor and runs its event loop. connect() makes round trips to
 * collect the globals, learn the outputs and get their windows configured; after that dispatch()
 * reads and runs events, present() draws into the windows and take() hands over what was gathered.
 * The first connection failure fills lost_: from then on dispatch() and present() return at once,
 * and take() reports the loss a single time. A file lock, held through an open descriptor, tells
 * whether another copy has the display.
 */
#include "platform/wayland/client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include "platform/core/process.hpp"

namespace vw::wayland {

namespace {

// libwayland reports protocol errors on standard error; the saver tells what
// matters itself.
void silentLog(const char*, va_list) {}

template <typename T>
T* bindGlobal(wl_registry* registry, std::uint32_t name, const wl_interface* iface, std::uint32_t offered,
              std::uint32_t wanted) {
  // Asking for more than the compositor offers is a protocol error, so the lower version is bound:
  // a seat wanted at 5 and offered at 8 gets 5, one offered at 3 gets 3.
  return static_cast<T*>(wl_registry_bind(registry, name, iface, std::min(offered, wanted)));
}

}  // namespace

std::string lockFileName(const char* waylandDisplay) {
  std::string name = "voltwing-";
  for (const char* c = waylandDisplay; *c; ++c) name += *c == '/' ? '_' : *c;
  return name + ".lock";
}

bool DisplayLock::take(const char* runtimeDir, const char* waylandDisplay) {
  // Only a lock held elsewhere gives false. With no folder, no display name, a file that cannot be
  // opened or a flock that fails otherwise, the copy runs without a lock.
  if (!runtimeDir || !*runtimeDir || !waylandDisplay) return true;
  const std::string path = std::string(runtimeDir) + "/" + lockFileName(waylandDisplay);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return true;
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  // Read before close(), which may change errno.
  const bool held = errno == EWOULDBLOCK;
  ::close(fd_);
  fd_ = -1;
  return !held;
}

DisplayLock::~DisplayLock() {
  // The kernel drops the flock with its last descriptor, even after a crash, so the file can stay
  // on disk without blocking a later start.
  if (fd_ >= 0) ::close(fd_);
}

const wl_registry_listener Client::registryListener = {&Client::global, &Client::globalRemove};

const xdg_wm_base_listener Client::wmBaseListener = {
    [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }};

void Client::global(void* data, wl_registry* registry, std::uint32_t name, const char* iface, std::uint32_t version) {
  auto* c = static_cast<Client*>(data);
  Globals& g = c->g_;
  const std::string_view i = iface;
  if (i == wl_compositor_interface.name && !g.compositor) {
    g.compositor = bindGlobal<wl_compositor>(registry, name, &wl_compositor_interface, version, 4);
  } else if (i == wl_subcompositor_interface.name && !g.subcompositor) {
    g.subcompositor = bindGlobal<wl_subcompositor>(registry, name, &wl_subcompositor_interface, version, 1);
  } else if (i == wl_shm_interface.name && !g.shm) {
    g.shm = bindGlobal<wl_shm>(registry, name, &wl_shm_interface, version, 1);
  } else if (i == xdg_wm_base_interface.name && !g.wmBase) {
    g.wmBase = bindGlobal<xdg_wm_base>(registry, name, &xdg_wm_base_interface, version, 1);
    xdg_wm_base_add_listener(g.wmBase, &wmBaseListener, c);
  } else if (i == wp_viewporter_interface.name && !g.viewporter) {
    g.viewporter = bindGlobal<wp_viewporter>(registry, name, &wp_viewporter_interface, version, 1);
  } else if (i == wp_single_pixel_buffer_manager_v1_interface.name && !g.singlePixel) {
    g.singlePixel = bindGlobal<wp_single_pixel_buffer_manager_v1>(
        registry, name, &wp_single_pixel_buffer_manager_v1_interface, version, 1);
  } else if (i == wl_seat_interface.name && !c->seat_) {
    c->seat_ = std::make_unique<Seat>(bindGlobal<wl_seat>(registry, name, &wl_seat_interface, version, 5));
    // A removal event carries only this number, so it is kept to recognise the seat. Once that
    // seat has gone, one announced later can take its place.
    c->seatName_ = name;
  } else if (i == wl_output_interface.name) {
    c->outputs_.add(registry, name, version);
  }
}

void Client::globalRemove(void* data, wl_registry*, std::uint32_t name) {
  auto* c = static_cast<Client*>(data);
  if (c->seat_ && name == c->seatName_) {
    c->seat_.reset();
    return;
  }
  c->outputs_.remove(name);
}

Client::~Client() { disconnect(); }

void Client::disconnect() {
  // What was made from the globals goes before them, and the display goes last. The pointers are
  // nulled on the way, so the destructor can run this again after an explicit call.
  outputs_.clear();
  seat_.reset();
  if (g_.singlePixel) wp_single_pixel_buffer_manager_v1_destroy(g_.singlePixel);
  if (g_.viewporter) wp_viewporter_destroy(g_.viewporter);
  if (g_.wmBase) xdg_wm_base_destroy(g_.wmBase);
  if (g_.shm) wl_shm_destroy(g_.shm);
  if (g_.subcompositor) wl_subcompositor_destroy(g_.subcompositor);
  if (g_.compositor) wl_compositor_destroy(g_.compositor);
  if (registry_) wl_registry_destroy(registry_);
  registry_ = nullptr;
  wl_display* display = g_.display;
  g_ = Globals{};
  if (display) {
    wl_display_flush(display);
    wl_display_disconnect(display);
  }
}

bool Client::roundtrip() {
  if (wl_display_roundtrip(g_.display) < 0) {
    loseConnection();
    return false;
  }
  return true;
}

bool Client::connect() {
  wl_log_set_handler_client(silentLog);
  g_.display = wl_display_connect(nullptr);
  if (!g_.display) return false;
  registry_ = wl_display_get_registry(g_.display);
  wl_registry_add_listener(registry_, &registryListener, this);
  // The globals, then what they tell at once: the outputs' modes and scales,
  // the seat's devices.
  if (!roundtrip()) return false;
  if (!g_.compositor || !g_.subcompositor || !g_.shm || !g_.wmBase) return false;
  if (!roundtrip()) return false;
  windowsWanted_ = true;
  followOutputs();
  if (outputs_.all().empty() || !outputs_.withoutWindow().empty()) return false;
  // The windows' first configure; once they are shown, the keyboard's focus
  // with the lock keys' state.
  if (!roundtrip()) return false;
  // xdg-shell forbids attaching a buffer before the first configure, and a window appears only
  // once it has one, hence the round trip before this.
  for (auto& o : outputs_.all()) o->window->showBlack(o->modeWidth, o->modeHeight, o->scale);
  return roundtrip();
}

void Client::followOutputs() {
  if (!windowsWanted_ || !lost_.empty()) return;
  for (Output* o : outputs_.withoutWindow()) {
    o->window = std::make_unique<Window>(g_, o->output, o->scale);
    o->changed = false;
  }
}

bool Client::present(const core::Frame& frame) {
  if (!g_.display || !lost_.empty()) return false;
  const auto argb = picture::paletteArgb(frame.palette);
  bool drew = false;
  for (auto& o : outputs_.all()) {
    if (!o->window) continue;
    // With |= every window is drawn; a short-circuiting || would skip the rest after the first
    // that drew.
    drew |= o->window->draw(frame, argb, o->modeWidth, o->modeHeight, o->scale, o->changed);
    if (o->window->configured()) o->changed = false;
  }
  // EAGAIN means the socket is full, not broken: the remaining requests stay buffered for a later
  // flush.
  if (drew && wl_display_flush(g_.display) < 0 && errno != EAGAIN) loseConnection();
  return drew;
}

void Client::loseConnection() {
  if (!lost_.empty()) return;
  const int error = wl_display_get_error(g_.display);
  // Where libwayland has recorded no error, EPIPE supplies the reason, so the message never reads
  // as success.
  lost_ = std::string("the connection to the Wayland display was lost (") + std::strerror(error ? error : EPIPE) + ")";
}

void Client::take(core::Happenings& out) {
  if (seat_) {
    for (const core::TimedScan& k : seat_->takeKeys()) out.keys.push_back(k);
  }
  out.windowClosed |= closeAsked_;
  closeAsked_ = false;
  if (!lost_.empty() && !lostTold_) {
    out.displayLost = lost_;
    lostTold_ = true;
  }
}

void Client::dispatch(bool read, int timeoutMs) {
  if (!g_.display || !lost_.empty()) return;
  wl_display* d = g_.display;
  if (read) {
    // libwayland refuses to prepare a read while events are still queued, so those are run first.
    // Once it succeeds, each path below must either read or cancel.
    while (wl_display_prepare_read(d) != 0) {
      if (wl_display_dispatch_pending(d) < 0) return loseConnection();
    }
    if (wl_display_flush(d) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(d);
      return loseConnection();
    }
    // A signal (SIGTERM, say) ends the wait too: the core acts on it.
    const int signals = core::signalWakeFd();
    pollfd p[2] = {{wl_display_get_fd(d), POLLIN, 0}, {signals, POLLIN, 0}};
    const int ready = poll(p, signals >= 0 ? 2 : 1, std::max(0, timeoutMs));
    if (ready > 0 && signals >= 0 && p[1].revents != 0) core::takeSignalWakes();
    // Data goes before a hang-up: with POLLIN and POLLHUP both set, the compositor's last events
    // are still read, and the loss shows at a later read.
    if (ready > 0 && (p[0].revents & POLLIN)) {
      if (wl_display_read_events(d) < 0) return loseConnection();
    } else {
      wl_display_cancel_read(d);
      if (ready > 0 && (p[0].revents & (POLLERR | POLLHUP))) return loseConnection();
    }
  }
  // Reading only queues the events; their listeners run here. Without `read`, this handles just
  // what was queued already.
  if (wl_display_dispatch_pending(d) < 0) return loseConnection();
  followOutputs();
  for (auto& o : outputs_.all())
    if (o->window && o->window->closeAsked()) closeAsked_ = true;
}

}  // namespace vw::wayland
