// The end-to-end tests' stand-ins for what users' programs do to an idle
// session, each held until the tool is ended:
//   idle-tool dbus-inhibit    org.freedesktop.ScreenSaver.Inhibit, as players do
//   idle-tool pm-inhibit      org.freedesktop.PowerManagement.Inhibit, as older players do
//   idle-tool xss-suspend     XScreenSaverSuspend on the X server
//   idle-tool wl-inhibit      a visible Wayland surface with an idle inhibitor
//   idle-tool kwin-key KEY    one key press and release through KWin's fake input
//   idle-tool kwin-shot FILE  KWin's picture of its active screen (ScreenShot2), as PPM
//   idle-tool gdm VERSION     GDM's name and version on the system bus, all of
//                             GDM that gnome-shell asks before it offers a lock
//   idle-tool gnome-keys      keys named on standard input (a, Escape), one a
//                             line, through one of Mutter's remote-desktop sessions
// It prints "held" (or "sent") on standard output once it has taken effect.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake-input-client-protocol.h"
#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

// Reports the reason on standard error and returns 1, so a command can end with "return fail(...)"
// and main passes that on as the exit status. Standard output stays free for the words the tests
// wait for.
int fail(const char* what) {
  std::fprintf(stderr, "idle-tool: %s\n", what);
  return 1;
}

// The flush matters because standard output to a pipe is fully buffered: without it the word would
// sit in the buffer while the tool blocks, and the waiting test would never see it.
void held() {
  std::puts("held");
  std::fflush(stdout);
}

// Inhibit(application, reason) on SERVICE, held as long as the connection.
int dbusInhibit(const char* service, const char* path, const char* iface) {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_bus_get(DBUS_BUS_SESSION, &err);
  if (!c) return fail(err.message);
  DBusMessage* m = dbus_message_new_method_call(service, path, iface, "Inhibit");
  const char* app = "idle-tool";
  const char* reason = "playing a film";
  // libdbus takes the address of each value, so a string goes in as a pointer to its char pointer,
  // and DBUS_TYPE_INVALID ends the list.
  dbus_message_append_args(m, DBUS_TYPE_STRING, &app, DBUS_TYPE_STRING, &reason, DBUS_TYPE_INVALID);
  // No limit of its own, as in callOrFail.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, m, DBUS_TIMEOUT_INFINITE, &err);
  // An error reply from the service also comes back as null with err filled in, so "held" is
  // printed only after the service has accepted the call.
  if (!reply) return fail(err.message);
  held();
  // The inhibition lasts as long as this connection.
  while (dbus_connection_read_write(c, -1)) {
  }
  return 0;
}

int xssSuspend() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return fail("no X display");
  XScreenSaverSuspend(d, True);
  // Xlib only queues the request above. XSync sends it and waits until the server has handled it,
  // so the suspension is in force before "held" is printed.
  XSync(d, False);
  held();
  // The server lifts the suspension when this client's connection closes, so the display stays
  // open. pause() returns after a handled signal, hence the loop.
  for (;;) pause();
}

// What the Wayland callbacks leave for the commands: onGlobal fills the pointers, and one that
// stays null was not offered by the compositor. onSurfaceConfigure sets the flag.
struct Wl {
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm = nullptr;
  zwp_idle_inhibit_manager_v1* inhibitManager = nullptr;
  org_kde_kwin_fake_input* fakeInput = nullptr;
  bool configured = false;
};

// Runs once for each announced global, inside the roundtrip in connectWayland. Asking for a higher
// version than is offered is a protocol error, so the fake input is bound at the lower of the
// offer and 4: an offer of 5 binds 4, an offer of 2 binds 2.
void onGlobal(void* data, wl_registry* r, std::uint32_t name, const char* iface, std::uint32_t version) {
  auto* w = static_cast<Wl*>(data);
  if (!std::strcmp(iface, wl_compositor_interface.name))
    w->compositor = static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
  else if (!std::strcmp(iface, wl_shm_interface.name))
    w->shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
  else if (!std::strcmp(iface, xdg_wm_base_interface.name))
    w->wm = static_cast<xdg_wm_base*>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
  else if (!std::strcmp(iface, zwp_idle_inhibit_manager_v1_interface.name))
    w->inhibitManager =
        static_cast<zwp_idle_inhibit_manager_v1*>(wl_registry_bind(r, name, &zwp_idle_inhibit_manager_v1_interface, 1));
  else if (!std::strcmp(iface, org_kde_kwin_fake_input_interface.name))
    w->fakeInput = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(r, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4));
}
// Empty, but it has to exist: libwayland calls through the listener table, and a null entry would
// abort the program when a global goes away.
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};
// A client that leaves pings unanswered may be treated as hung. The dispatch loops in wlInhibit
// are what get this called.
void onPing(void*, xdg_wm_base* wm, std::uint32_t serial) { xdg_wm_base_pong(wm, serial); }
const xdg_wm_base_listener wmListener = {onPing};
// The surface may only be given a picture after its first configure has been acknowledged. The
// flag ends the first wait in wlInhibit.
void onSurfaceConfigure(void* data, xdg_surface* s, std::uint32_t serial) {
  xdg_surface_ack_configure(s, serial);
  static_cast<Wl*>(data)->configured = true;
}
const xdg_surface_listener surfaceListener = {onSurfaceConfigure};
void onToplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void onToplevelClose(void*, xdg_toplevel*) {}
void onToplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void onToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
// The window manager global is bound at version 1, so the bounds and capabilities events, which
// came in later versions, are not sent; their entries just complete the table. A close request is
// ignored and the window stays.
const xdg_toplevel_listener toplevelListener = {onToplevelConfigure, onToplevelClose, onToplevelBounds,
                                                onToplevelCapabilities};

// Every bound global let go, then the connection.
void disconnectWayland(wl_display* d, Wl& w) {
  // Each pointer is tested because a compositor may lack that global. The proxies go first because
  // they belong to the connection closed at the end.
  if (w.fakeInput) org_kde_kwin_fake_input_destroy(w.fakeInput);
  if (w.inhibitManager) zwp_idle_inhibit_manager_v1_destroy(w.inhibitManager);
  if (w.wm) xdg_wm_base_destroy(w.wm);
  if (w.shm) wl_shm_destroy(w.shm);
  if (w.compositor) wl_compositor_destroy(w.compositor);
  if (w.registry) wl_registry_destroy(w.registry);
  wl_display_disconnect(d);
}

// Returns null if there is no display to connect to. Otherwise the roundtrip runs onGlobal for the
// globals present, so w is filled on return. The listener keeps the address of w, which therefore
// has to outlive the use of the connection.
wl_display* connectWayland(Wl& w) {
  wl_display* d = wl_display_connect(nullptr);
  if (!d) return nullptr;
  w.registry = wl_display_get_registry(d);
  wl_registry_add_listener(w.registry, &registryListener, &w);
  wl_display_roundtrip(d);
  return d;
}

int wlInhibit() {
  Wl w;
  wl_display* d = connectWayland(w);
  if (!d) return fail("no Wayland display");
  if (!w.compositor || !w.shm || !w.wm || !w.inhibitManager) return fail("the compositor lacks a needed global");
  xdg_wm_base_add_listener(w.wm, &wmListener, nullptr);
  wl_surface* surface = wl_compositor_create_surface(w.compositor);
  xdg_surface* xs = xdg_wm_base_get_xdg_surface(w.wm, surface);
  xdg_surface_add_listener(xs, &surfaceListener, &w);
  xdg_toplevel* top = xdg_surface_get_toplevel(xs);
  xdg_toplevel_add_listener(top, &toplevelListener, nullptr);
  xdg_toplevel_set_title(top, "a film");
  xdg_toplevel_set_app_id(top, "idle-tool");
  // xdg-shell wants a first commit with no buffer attached; the compositor answers it with the
  // configure event awaited below. Attaching the picture before that would be a protocol error.
  wl_surface_commit(surface);
  while (!w.configured && wl_display_dispatch(d) >= 0) {
  }
  // A small grey picture: an inhibitor counts while its surface is seen.
  const int width = 64, height = 64, stride = width * 4, size = stride * height;
  const int fd = memfd_create("idle-tool", MFD_CLOEXEC);
  // A new memfd is empty, so it is given its size before it is mapped: 64 * 4 = 256 bytes a row,
  // 256 * 64 = 16384 bytes in all.
  if (fd < 0 || ftruncate(fd, size) != 0) return fail("no shared memory");
  void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return fail("no shared memory");
  // The same value in every byte gives equal blue, green and red, which is a mid grey; the fourth
  // byte of XRGB8888 is ignored.
  std::memset(pixels, 0x80, size);
  wl_shm_pool* pool = wl_shm_create_pool(w.shm, fd, size);
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  // The inhibitor is in place before the commit that makes the surface visible, and the roundtrip
  // after that commit lets the compositor handle both before "held" is printed.
  zwp_idle_inhibit_manager_v1_create_inhibitor(w.inhibitManager, surface);
  wl_surface_attach(surface, buffer, 0, 0);
  wl_surface_damage(surface, 0, 0, width, height);
  wl_surface_commit(surface);
  wl_display_roundtrip(d);
  held();
  // Keeps the connection alive and answers pings until the tool is ended or the connection fails.
  while (wl_display_dispatch(d) >= 0) {
  }
  return 0;
}

// Any KEY other than Escape presses the A key, so "b" does too; gnomeKeys, by contrast, sends the
// character it is given.
int kwinKey(const char* key) {
  Wl w;
  wl_display* d = connectWayland(w);
  if (!d) return fail("no Wayland display");
  if (!w.fakeInput) return fail("the compositor offers no org_kde_kwin_fake_input");
  // Goes ahead of the keys, since KWin takes fake input only from a client that has authenticated.
  org_kde_kwin_fake_input_authenticate(w.fakeInput, "idle-tool", "end-to-end test keys");
  // Linux input key codes; the tests need a plain letter and Escape.
  const std::uint32_t code = std::strcmp(key, "Escape") == 0 ? 1 : 30;  // KEY_ESC, KEY_A
  org_kde_kwin_fake_input_keyboard_key(w.fakeInput, code, WL_KEYBOARD_KEY_STATE_PRESSED);
  // Waits until the compositor has processed the press before the release is sent; the second
  // roundtrip does the same for the release before "sent" is printed.
  wl_display_roundtrip(d);
  org_kde_kwin_fake_input_keyboard_key(w.fakeInput, code, WL_KEYBOARD_KEY_STATE_RELEASED);
  wl_display_roundtrip(d);
  std::puts("sent");
  disconnectWayland(d, w);
  return 0;
}

// A call waits for its reply as long as it takes: the test's wait for what the
// tool prints is the deadline (a shell still starting up on a busy machine
// answers late, later than any limit of the tool's own would allow).
DBusMessage* callOrFail(DBusConnection* c, DBusMessage* m) {
  DBusError err;
  dbus_error_init(&err);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, m, DBUS_TIMEOUT_INFINITE, &err);
  // The message is released here whatever the outcome, so callers can pass one made on the spot. A
  // reply that is not null is the caller's to release.
  dbus_message_unref(m);
  if (!reply) std::fprintf(stderr, "idle-tool: %s\n", err.message);
  dbus_error_free(&err);
  return reply;
}

int gnomeKeys() {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_bus_get(DBUS_BUS_SESSION, &err);
  if (!c) return fail(err.message);
  DBusMessage* reply =
      callOrFail(c, dbus_message_new_method_call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                                 "org.gnome.Mutter.RemoteDesktop", "CreateSession"));
  if (!reply) return 1;
  const char* path = nullptr;
  if (!dbus_message_get_args(reply, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID))
    return fail("no session path");
  // path points into the reply's own memory, so it is copied before the reply is released.
  const std::string session = path;
  dbus_message_unref(reply);
  const char* iface = "org.gnome.Mutter.RemoteDesktop.Session";
  reply =
      callOrFail(c, dbus_message_new_method_call("org.gnome.Mutter.RemoteDesktop", session.c_str(), iface, "Start"));
  if (!reply) return 1;
  dbus_message_unref(reply);
  std::puts("held");
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
    // Cuts the line at its newline; a last line without one is kept whole.
    const std::string name(line, std::strcspn(line, "\n"));
    // X keysyms for Latin-1 characters equal their codes, so "a" gives 0x61. The cast keeps bytes
    // above 127 from turning negative. An empty line or any other longer name gives 0, which ends
    // the tool with an error.
    const dbus_uint32_t keysym = name == "Escape" ? 0xff1b : name.size() == 1 ? static_cast<unsigned char>(name[0]) : 0;
    if (!keysym) return fail("unknown key name");
    // Press, then release, each answered before the next call. dbus_bool_t is used because libdbus
    // reads a 32-bit value here, which a C++ bool is not.
    for (const dbus_bool_t pressed : {TRUE, FALSE}) {
      DBusMessage* m = dbus_message_new_method_call("org.gnome.Mutter.RemoteDesktop", session.c_str(), iface,
                                                    "NotifyKeyboardKeysym");
      dbus_message_append_args(m, DBUS_TYPE_UINT32, &keysym, DBUS_TYPE_BOOLEAN, &pressed, DBUS_TYPE_INVALID);
      reply = callOrFail(c, m);
      if (!reply) return 1;
      dbus_message_unref(reply);
    }
    std::puts("sent");
    std::fflush(stdout);
  }
  return 0;
}

// The unsigned integer under `key` in an a{sv} reply, or 0.
std::uint32_t dictUint(DBusMessage* reply, const char* key) {
  // 0 stands for a missing key, a value of another type and a reply that does not start with an
  // array, so it suits only values for which 0 is invalid, as kwinShot treats its sizes.
  DBusMessageIter it, dict;
  if (!dbus_message_iter_init(reply, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return 0;
  dbus_message_iter_recurse(&it, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
    DBusMessageIter entry, value;
    dbus_message_iter_recurse(&dict, &entry);
    const char* name = nullptr;
    dbus_message_iter_get_basic(&entry, &name);
    if (std::strcmp(name, key) != 0) continue;
    // An entry holds the key and then a variant: step on to the variant, then enter it to reach
    // the number.
    dbus_message_iter_next(&entry);
    dbus_message_iter_recurse(&entry, &value);
    if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_UINT32) return 0;
    dbus_uint32_t v = 0;
    dbus_message_iter_get_basic(&value, &v);
    return v;
  }
  return 0;
}

int kwinShot(const char* file) {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_bus_get(DBUS_BUS_SESSION, &err);
  if (!c) return fail(err.message);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return fail("no pipe");
  DBusMessage* m = dbus_message_new_method_call("org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2",
                                                "org.kde.KWin.ScreenShot2", "CaptureActiveScreen");
  DBusMessageIter it, dict;
  dbus_message_iter_init_append(m, &it);
  // The options are left empty, but the array still needs its element signature for the call to
  // have the right type.
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
  dbus_message_iter_close_container(&it, &dict);
  // libdbus duplicates the descriptor, so the tool's own copy can be closed after the call is
  // sent.
  dbus_message_iter_append_basic(&it, DBUS_TYPE_UNIX_FD, &pipeFds[1]);
  DBusPendingCall* pending = nullptr;
  if (!dbus_connection_send_with_reply(c, m, &pending, 10000) || !pending) return fail("could not call KWin");
  dbus_message_unref(m);
  dbus_connection_flush(c);
  // read() reports the end of the picture only when every write end is closed. If this one stayed
  // open, the loop below would wait for ever.
  close(pipeFds[1]);
  // KWin writes the picture from a thread of its own: read it all, then
  // take the reply, whichever came first.
  std::string raw;
  char chunk[65536];
  ssize_t n;
  while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0) raw.append(chunk, static_cast<std::size_t>(n));
  dbus_pending_call_block(pending);
  DBusMessage* reply = dbus_pending_call_steal_reply(pending);
  // When the 10000 ms limit runs out, libdbus supplies an error reply itself, so a timeout ends up
  // here as well.
  if (!reply || dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
    const char* why = reply ? dbus_message_get_error_name(reply) : "no reply";
    return fail(why ? why : "an error reply");
  }
  const std::uint32_t width = dictUint(reply, "width"), height = dictUint(reply, "height"),
                      stride = dictUint(reply, "stride");
  // The pixel loop relies on this check to stay inside raw. Rows may be padded, so stride may
  // exceed width * 4: a 1920x1080 picture needs a stride of at least 7680 and, at that stride,
  // 8294400 bytes. The product is taken in size_t so that it does not wrap at 32 bits.
  if (!width || !height || stride < width * 4 || raw.size() < std::size_t{stride} * height)
    return fail("an unexpected picture from KWin");
  // 32-bit pixels in the machine's order (QImage's RGB32 and ARGB32 kinds):
  // blue, green, red, alpha in memory.
  FILE* out = std::fopen(file, "wb");
  if (!out) return fail("cannot write the picture");
  // The binary PPM header: size and highest sample value, followed by three bytes a pixel with no
  // row padding.
  std::fprintf(out, "P6\n%u %u\n255\n", width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Rows are stride bytes apart and pixels 4: with a stride of 7680, the pixel at x = 2, y = 1
      // starts at byte 7688.
      const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data()) + std::size_t{y} * stride + x * 4;
      const unsigned char rgb[3] = {p[2], p[1], p[0]};
      std::fwrite(rgb, 1, 3, out);
    }
  }
  std::fclose(out);
  return 0;
}

int gdmVersion(const char* version) {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_bus_get(DBUS_BUS_SYSTEM, &err);
  if (!c) return fail(err.message);
  // Without queueing, a name that already has an owner is refused at once instead of being waited
  // for, so "held" means that calls to the name come here.
  if (dbus_bus_request_name(c, "org.gnome.DisplayManager", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
    return fail("cannot own org.gnome.DisplayManager");
  held();
  while (dbus_connection_read_write(c, -1)) {
    // The outer call only moves data in and out of the connection; arrived messages are taken here
    // until the queue is empty, and then it blocks again.
    while (DBusMessage* m = dbus_connection_pop_message(c)) {
      if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        const char *iface = nullptr, *prop = nullptr;
        DBusMessage* reply = nullptr;
        // The arguments are read only once the call is known to be a property Get. The property
        // name alone is compared; the interface name asked for plays no part.
        if (dbus_message_is_method_call(m, DBUS_INTERFACE_PROPERTIES, "Get") &&
            dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop, DBUS_TYPE_INVALID) &&
            std::strcmp(prop, "Version") == 0) {
          reply = dbus_message_new_method_return(m);
          DBusMessageIter it, variant;
          dbus_message_iter_init_append(reply, &it);
          // Get returns its value inside a variant, here one holding a string.
          dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "s", &variant);
          dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &version);
          dbus_message_iter_close_container(&it, &variant);
        } else {
          // Any other call gets an error straight away, so the caller is not left waiting for a
          // timeout.
          reply = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "not offered here");
        }
        // This only queues the reply, and the connection keeps its own reference; the next
        // dbus_connection_read_write sends it.
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
      }
      dbus_message_unref(m);
    }
  }
  return 0;
}

}  // namespace

// An unknown command, none at all, or gdm or kwin-shot without its argument falls through to the
// usage text and status 2, apart from the 1 of a command that failed.
int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "dbus-inhibit")
    return dbusInhibit("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver");
  if (what == "pm-inhibit")
    return dbusInhibit("org.freedesktop.PowerManagement", "/org/freedesktop/PowerManagement/Inhibit",
                       "org.freedesktop.PowerManagement.Inhibit");
  if (what == "xss-suspend") return xssSuspend();
  if (what == "wl-inhibit") return wlInhibit();
  if (what == "kwin-key") return kwinKey(argc > 2 ? argv[2] : "a");
  if (what == "gnome-keys") return gnomeKeys();
  if (what == "gdm" && argc > 2) return gdmVersion(argv[2]);
  if (what == "kwin-shot" && argc > 2) return kwinShot(argv[2]);
  std::fprintf(stderr,
               "usage: idle-tool dbus-inhibit | pm-inhibit | xss-suspend | wl-inhibit | kwin-key [a|Escape] | "
               "kwin-shot FILE | gnome-keys | gdm VERSION\n");
  return 2;
}
