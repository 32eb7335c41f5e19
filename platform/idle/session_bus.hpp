// The companion's view of the session bus (libdbus): GNOME's presence
// status, the lock screens' ActiveChanged, KDE's power-management
// inhibitions, other screen-saver daemons' names, and the
// org.freedesktop.ScreenSaver inhibit service where the session has none.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

struct DBusConnection;
struct DBusMessage;

namespace vw::idle {

class SessionBus {
 public:
  struct Events {
    std::function<void(bool idle)> presence;
    std::function<void(bool locked)> locked;
    std::function<void(bool inhibited)> inhibited;
  };

  // nullptr when there is no session bus to reach.
  static std::unique_ptr<SessionBus> connect(Events events);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  int fd() const;
  // Reads what arrived and hands it to the events; false when the bus is gone.
  bool dispatch();

  bool hasOwner(const char* name);
  // GNOME's session manager: its presence status follows the user's idle
  // delay and its inhibitors. False when the session has none.
  bool followGnomePresence();
  // GNOME's and the freedesktop lock screens, and KDE's inhibitions.
  void followLocksAndInhibitions();
  // Serves org.freedesktop.ScreenSaver's Inhibit and UnInhibit when nobody
  // else does, so that players' inhibitions are seen; false when taken.
  bool serveScreenSaver();
  // The D-Bus name of another screen-saver daemon that runs hacks, or "".
  std::string otherDaemon();
  // One message from the bus; true when it was a call to the served service.
  bool handle(DBusMessage* m);

 private:
  explicit SessionBus(DBusConnection* c, Events events) : conn_(c), events_(std::move(events)) {}
  void handleScreenSaverCall(DBusMessage* m);
  void queryLock(const char* service, const char* path, const char* iface);
  void queryKdeInhibitions();
  void updateInhibited();

  DBusConnection* conn_;
  Events events_;
  bool gnomeLocked_ = false, freedesktopLocked_ = false;
  bool kdeInhibited_ = false, pmInhibited_ = false;
  bool serving_ = false;
  std::uint32_t nextCookie_ = 1;
  std::map<std::uint32_t, std::string> inhibitions_;  // cookie -> holder's bus name
  bool lastInhibited_ = false;
};

}  // namespace vw::idle
