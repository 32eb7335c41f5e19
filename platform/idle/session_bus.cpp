/*
 * Listens on the D-Bus session bus for what bears on the saver: GNOME's idle status, screen locks
 * and inhibitions, and can itself take inhibitions as org.freedesktop.ScreenSaver. connect()
 * installs filter(), and dispatch() then brings incoming messages through it to handle(), which
 * updates the stored state and calls the functions in events_. Subscriptions are made before the
 * first state is asked for, so a change in between is still delivered. Queries block the caller,
 * each for up to callTimeoutMs.
 */
#include "platform/idle/session_bus.hpp"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace vw::idle {
namespace {

constexpr int callTimeoutMs = 3000;
constexpr const char* screenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* policyAgent = "org.kde.Solid.PowerManagement.PolicyAgent";
constexpr const char* powerManagement = "org.freedesktop.PowerManagement";

// A method call's reply, or nullptr when it failed (no such service, an
// error reply, no answer in time).
DBusMessage* call(DBusConnection* c, DBusMessage* m) {
  // Creating a message fails only for want of memory. The request is used up here in either case,
  // while a reply belongs to the caller, who must unref it.
  if (!m) return nullptr;
  DBusError err;
  dbus_error_init(&err);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, m, callTimeoutMs, &err);
  dbus_message_unref(m);
  dbus_error_free(&err);
  return reply;
}

// The first argument of a reply as a boolean (plain, or in a variant).
bool firstBool(DBusMessage* reply, bool fallback) {
  if (!reply) return fallback;
  DBusMessageIter it;
  bool result = fallback;
  if (dbus_message_iter_init(reply, &it)) {
    if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
      DBusMessageIter inner;
      dbus_message_iter_recurse(&it, &inner);
      it = inner;
    }
    if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_BOOLEAN) {
      // libdbus writes a dbus_bool_t, which is 32 bits wide; a C++ bool would be too small for it.
      dbus_bool_t b = 0;
      dbus_message_iter_get_basic(&it, &b);
      result = b != 0;
    }
  }
  return result;
}

void addMatch(DBusConnection* c, const std::string& rule) {
  // Without a reply wait: a rule that fails to parse is a fault of ours,
  // and the bus reports it only by error reply, which the filter ignores.
  dbus_bus_add_match(c, rule.c_str(), nullptr);
}

bool isSignal(DBusMessage* m, const char* iface, const char* member) {
  return dbus_message_is_signal(m, iface, member) != 0;
}

// "Not yet handled" passes the message on; libdbus itself then answers a method call that nobody
// took with an error.
DBusHandlerResult filter(DBusConnection*, DBusMessage* m, void* self) {
  return static_cast<SessionBus*>(self)->handle(m) ? DBUS_HANDLER_RESULT_HANDLED : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

}  // namespace

// Returns nullptr when there is no bus to join. The connection is private because the destructor
// closes it, which libdbus forbids for a shared one.
std::unique_ptr<SessionBus> SessionBus::connect(Events events) {
  // Without an address libdbus would launch a bus of its own (autolaunch),
  // which would outlive the companion: only a session's own bus is used.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (!runtime || *runtime != '/' || stat((std::string(runtime) + "/bus").c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
      return nullptr;
    // libdbus reads the address from the environment: "/run/user/1000" gives
    // "unix:path=/run/user/1000/bus". Programs started later inherit it.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + std::string(runtime) + "/bus").c_str(), 1);
  }
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
  dbus_error_free(&err);
  if (!c) return nullptr;
  // For a bus connection libdbus would otherwise end the whole process when the bus goes away.
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  std::unique_ptr<SessionBus> bus(new SessionBus(c, std::move(events)));
  dbus_connection_add_filter(c, &filter, bus.get(), nullptr);
  return bus;
}

SessionBus::~SessionBus() {
  // The filter holds a bare pointer to this object, so it goes first.
  dbus_connection_remove_filter(conn_, &filter, this);
  dbus_connection_close(conn_);
  dbus_connection_unref(conn_);
}

int SessionBus::fd() const {
  int fd = -1;
  dbus_connection_get_unix_fd(conn_, &fd);
  return fd;
}

// Reads without waiting, then handles one message per call until the queue is empty. False means
// the connection is lost.
bool SessionBus::dispatch() {
  dbus_connection_read_write(conn_, 0);
  while (dbus_connection_dispatch(conn_) == DBUS_DISPATCH_DATA_REMAINS) {
  }
  return dbus_connection_get_is_connected(conn_) != 0;
}

// A failed query counts as "no owner". Asking first matters because a method call to a name nobody
// owns could make the bus start that service.
bool SessionBus::hasOwner(const char* name) {
  DBusError err;
  dbus_error_init(&err);
  const bool owned = dbus_bus_name_has_owner(conn_, name, &err) != 0;
  dbus_error_free(&err);
  return owned;
}

// Returns true when GNOME's session manager answered, which makes it the idle source. A session
// that is already idle is reported before the return, since no signal would follow for it.
bool SessionBus::followGnomePresence() {
  if (!hasOwner("org.gnome.SessionManager")) return false;
  addMatch(conn_, "type='signal',interface='org.gnome.SessionManager.Presence',member='StatusChanged'");
  DBusMessage* m = dbus_message_new_method_call("org.gnome.SessionManager", "/org/gnome/SessionManager/Presence",
                                                DBUS_INTERFACE_PROPERTIES, "Get");
  const char* iface = "org.gnome.SessionManager.Presence";
  const char* prop = "status";
  dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop, DBUS_TYPE_INVALID);
  DBusMessage* reply = call(conn_, m);
  if (!reply) return false;
  DBusMessageIter it, inner;
  // Stays 0, not idle, when the reply is not a variant holding a uint32.
  dbus_uint32_t status = 0;
  if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&it, &inner);
    if (dbus_message_iter_get_arg_type(&inner) == DBUS_TYPE_UINT32) dbus_message_iter_get_basic(&inner, &status);
  }
  dbus_message_unref(reply);
  // 3 is "idle"; the others (available, invisible, busy) are not.
  if (status == 3 && events_.presence) events_.presence(true);
  return true;
}

// Reports only a lock that is on. A missing service, an error or no answer in time all read as
// unlocked.
void SessionBus::queryLock(const char* service, const char* path, const char* iface) {
  if (!hasOwner(service)) return;
  DBusMessage* reply = call(conn_, dbus_message_new_method_call(service, path, iface, "GetActive"));
  const bool active = firstBool(reply, false);
  if (reply) dbus_message_unref(reply);
  if (!active) return;
  (std::strcmp(iface, "org.gnome.ScreenSaver") == 0 ? gnomeLocked_ : freedesktopLocked_) = true;
  if (events_.locked) events_.locked(true);
}

// Asks both services again from scratch and only stores the answers; updateInhibited() has to
// follow. Each flag is cleared first, so a service that has gone or fails no longer inhibits.
void SessionBus::queryKdeInhibitions() {
  kdeInhibited_ = false;
  if (hasOwner(policyAgent)) {
    DBusMessage* reply =
        call(conn_, dbus_message_new_method_call(policyAgent, "/org/kde/Solid/PowerManagement/PolicyAgent", policyAgent,
                                                 "ListInhibitions"));
    if (reply) {
      DBusMessageIter it, entries;
      if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
        dbus_message_iter_recurse(&it, &entries);
        // An empty array has no first element, which the iterator shows as the invalid type; a
        // single entry is enough to inhibit.
        kdeInhibited_ = dbus_message_iter_get_arg_type(&entries) != DBUS_TYPE_INVALID;
      }
      dbus_message_unref(reply);
    }
  }
  pmInhibited_ = false;
  if (hasOwner(powerManagement)) {
    DBusMessage* reply =
        call(conn_, dbus_message_new_method_call(powerManagement, "/org/freedesktop/PowerManagement/Inhibit",
                                                 "org.freedesktop.PowerManagement.Inhibit", "HasInhibit"));
    pmInhibited_ = firstBool(reply, false);
    if (reply) dbus_message_unref(reply);
  }
}

void SessionBus::followLocksAndInhibitions() {
  addMatch(conn_, "type='signal',interface='org.gnome.ScreenSaver',member='ActiveChanged'");
  addMatch(conn_, "type='signal',interface='org.freedesktop.ScreenSaver',member='ActiveChanged'");
  addMatch(conn_, std::string("type='signal',interface='") + policyAgent + "',member='InhibitionsChanged'");
  addMatch(conn_, "type='signal',interface='org.freedesktop.PowerManagement.Inhibit',member='HasInhibitChanged'");
  queryLock("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver");
  // When serving, the companion owns this name and would wait for an answer from itself until the
  // timeout.
  if (!serving_) queryLock(screenSaverName, "/org/freedesktop/ScreenSaver", screenSaverName);
  queryKdeInhibitions();
  updateInhibited();
}

// Does not queue for the name: when another program owns it, this returns false at once and that
// program keeps answering.
bool SessionBus::serveScreenSaver() {
  DBusError err;
  dbus_error_init(&err);
  const int result = dbus_bus_request_name(conn_, screenSaverName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
  dbus_error_free(&err);
  serving_ = result == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
  return serving_;
}

std::string SessionBus::otherDaemon() {
  for (const char* name : {"org.mate.ScreenSaver", "org.xfce.ScreenSaver"}) {
    if (hasOwner(name)) return name;
  }
  return "";
}

// Joins three sources into one state and reports only its changes. With two inhibitions held, the
// first gives "on", the second nothing, the release of one nothing, and the release of the last
// "off".
void SessionBus::updateInhibited() {
  const bool now = kdeInhibited_ || pmInhibited_ || !inhibitions_.empty();
  if (now == lastInhibited_) return;
  lastInhibited_ = now;
  if (events_.inhibited) events_.inhibited(now);
}

// Signals return false even when used, so other handlers may see them; true is kept for a method
// call answered here.
bool SessionBus::handle(DBusMessage* m) {
  if (isSignal(m, "org.gnome.SessionManager.Presence", "StatusChanged")) {
    dbus_uint32_t status = 0;
    if (dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &status, DBUS_TYPE_INVALID) && events_.presence)
      events_.presence(status == 3);
    return false;
  }
  const bool gnomeLock = isSignal(m, "org.gnome.ScreenSaver", "ActiveChanged");
  if (gnomeLock || isSignal(m, screenSaverName, "ActiveChanged")) {
    dbus_bool_t active = 0;
    if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_BOOLEAN, &active, DBUS_TYPE_INVALID)) return false;
    (gnomeLock ? gnomeLocked_ : freedesktopLocked_) = active != 0;
    // Two services can report a lock. When one unlocks while the other is still locked, the
    // session stays locked.
    if (events_.locked) events_.locked(gnomeLocked_ || freedesktopLocked_);
    return false;
  }
  if (isSignal(m, policyAgent, "InhibitionsChanged") ||
      isSignal(m, "org.freedesktop.PowerManagement.Inhibit", "HasInhibitChanged")) {
    // The signal's own arguments are not read; the full state is asked for again.
    queryKdeInhibitions();
    updateInhibited();
    return false;
  }
  if (isSignal(m, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
    // A non-empty new owner means that the name was taken or handed over, not that its holder
    // left, so only an empty one goes on.
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner, DBUS_TYPE_STRING,
                               &newOwner, DBUS_TYPE_INVALID) ||
        *newOwner != '\0')
      return false;
    // A holder that left the bus lets its inhibitions go with it.
    bool dropped = false;
    for (auto i = inhibitions_.begin(); i != inhibitions_.end();) {
      if (i->second == name) {
        i = inhibitions_.erase(i);
        dropped = true;
      } else {
        ++i;
      }
    }
    // Undoes the match that Inhibit added for this sender; the rule's text must be the same for
    // the bus to find it.
    if (dropped)
      dbus_bus_remove_match(
          conn_,
          (std::string("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") + name + "'")
              .c_str(),
          nullptr);
    updateInhibited();
    return false;
  }
  // The bus sends this directly to the former owner, so no match rule is needed. Without the name,
  // callers can no longer release their cookies here, so all of them are dropped.
  if (isSignal(m, DBUS_INTERFACE_DBUS, "NameLost")) {
    const char* name = nullptr;
    if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) &&
        std::strcmp(name, screenSaverName) == 0) {
      serving_ = false;
      inhibitions_.clear();
      updateInhibited();
    }
    return false;
  }
  // Both object paths lead to the same service; a call on another path is left to libdbus.
  if (serving_ && dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
      dbus_message_has_interface(m, screenSaverName)) {
    const char* path = dbus_message_get_path(m);
    if (path && (std::strcmp(path, "/org/freedesktop/ScreenSaver") == 0 || std::strcmp(path, "/ScreenSaver") == 0)) {
      handleScreenSaverCall(m);
      return true;
    }
  }
  return false;
}

// Every call gets one reply: branches that understand it set `reply`, and whatever leaves it null,
// wrong arguments included, is answered with an error.
void SessionBus::handleScreenSaverCall(DBusMessage* m) {
  DBusMessage* reply = nullptr;
  const char* sender = dbus_message_get_sender(m);
  if (dbus_message_is_method_call(m, screenSaverName, "Inhibit")) {
    const char *app = nullptr, *reason = nullptr;
    // Both strings must be there, but only the sender is kept: it decides who may release the
    // cookie and whose departure ends it.
    if (sender &&
        dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &app, DBUS_TYPE_STRING, &reason, DBUS_TYPE_INVALID)) {
      const dbus_uint32_t cookie = nextCookie_++;
      bool watched = false;
      // Looked up before the new entry goes in, or the sender would find itself and never be
      // watched. One match serves all its cookies.
      for (const auto& held : inhibitions_) watched = watched || held.second == sender;
      inhibitions_[cookie] = sender;
      if (!watched)
        addMatch(conn_, std::string("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                            sender + "'");
      reply = dbus_message_new_method_return(m);
      dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
    }
  } else if (dbus_message_is_method_call(m, screenSaverName, "UnInhibit")) {
    dbus_uint32_t cookie = 0;
    if (dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID)) {
      auto held = inhibitions_.find(cookie);
      // A cookie is released only by the connection that got it. An unknown or foreign one changes
      // nothing, yet the caller still gets an empty reply.
      if (held != inhibitions_.end() && sender && held->second == sender) inhibitions_.erase(held);
      reply = dbus_message_new_method_return(m);
    }
  } else if (dbus_message_is_method_call(m, screenSaverName, "GetActive")) {
    const dbus_bool_t active = FALSE;
    reply = dbus_message_new_method_return(m);
    dbus_message_append_args(reply, DBUS_TYPE_BOOLEAN, &active, DBUS_TYPE_INVALID);
  }
  if (!reply) reply = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "not offered here");
  dbus_connection_send(conn_, reply, nullptr);
  // Sending takes its own reference, so ours is given back here.
  dbus_message_unref(reply);
  // Told after the reply is handed over, since it can lead to starting or ending the saver.
  updateInhibited();
}

}  // namespace vw::idle
