// The end-to-end tests' stand-ins for what users' programs do to an idle
// session, each held until the tool is ended:
//   idle-tool dbus-inhibit    org.freedesktop.ScreenSaver.Inhibit, as players do
//   idle-tool xss-suspend     XScreenSaverSuspend on the X server
//   idle-tool wl-inhibit      a visible Wayland surface with an idle inhibitor
//   idle-tool kwin-key KEY    one key press and release through KWin's fake input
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

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake-input-client-protocol.h"
#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "idle-tool: %s\n", what);
  return 1;
}

void held() {
  std::puts("held");
  std::fflush(stdout);
}

int dbusInhibit() {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_bus_get(DBUS_BUS_SESSION, &err);
  if (!c) return fail(err.message);
  DBusMessage* m = dbus_message_new_method_call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                "org.freedesktop.ScreenSaver", "Inhibit");
  const char* app = "idle-tool";
  const char* reason = "playing a film";
  dbus_message_append_args(m, DBUS_TYPE_STRING, &app, DBUS_TYPE_STRING, &reason, DBUS_TYPE_INVALID);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, m, 5000, &err);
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
  XSync(d, False);
  held();
  for (;;) pause();
}

struct Wl {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm = nullptr;
  zwp_idle_inhibit_manager_v1* inhibitManager = nullptr;
  org_kde_kwin_fake_input* fakeInput = nullptr;
  bool configured = false;
};

void onGlobal(void* data, wl_registry* r, std::uint32_t name, const char* iface, std::uint32_t version) {
  auto* w = static_cast<Wl*>(data);
  if (!std::strcmp(iface, wl_compositor_interface.name))
    w->compositor = static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
  else if (!std::strcmp(iface, wl_shm_interface.name))
    w->shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
  else if (!std::strcmp(iface, xdg_wm_base_interface.name))
    w->wm = static_cast<xdg_wm_base*>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
  else if (!std::strcmp(iface, zwp_idle_inhibit_manager_v1_interface.name))
    w->inhibitManager = static_cast<zwp_idle_inhibit_manager_v1*>(
        wl_registry_bind(r, name, &zwp_idle_inhibit_manager_v1_interface, 1));
  else if (!std::strcmp(iface, org_kde_kwin_fake_input_interface.name))
    w->fakeInput = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(r, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4));
}
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};
void onPing(void*, xdg_wm_base* wm, std::uint32_t serial) { xdg_wm_base_pong(wm, serial); }
const xdg_wm_base_listener wmListener = {onPing};
void onSurfaceConfigure(void* data, xdg_surface* s, std::uint32_t serial) {
  xdg_surface_ack_configure(s, serial);
  static_cast<Wl*>(data)->configured = true;
}
const xdg_surface_listener surfaceListener = {onSurfaceConfigure};
void onToplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void onToplevelClose(void*, xdg_toplevel*) {}
void onToplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void onToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevelListener = {onToplevelConfigure, onToplevelClose, onToplevelBounds,
                                                onToplevelCapabilities};

wl_display* connectWayland(Wl& w) {
  wl_display* d = wl_display_connect(nullptr);
  if (!d) return nullptr;
  wl_registry* r = wl_display_get_registry(d);
  wl_registry_add_listener(r, &registryListener, &w);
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
  wl_surface_commit(surface);
  while (!w.configured && wl_display_dispatch(d) >= 0) {
  }
  // A small grey picture: an inhibitor counts while its surface is seen.
  const int width = 64, height = 64, stride = width * 4, size = stride * height;
  const int fd = memfd_create("idle-tool", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) != 0) return fail("no shared memory");
  void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return fail("no shared memory");
  std::memset(pixels, 0x80, size);
  wl_shm_pool* pool = wl_shm_create_pool(w.shm, fd, size);
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  zwp_idle_inhibit_manager_v1_create_inhibitor(w.inhibitManager, surface);
  wl_surface_attach(surface, buffer, 0, 0);
  wl_surface_damage(surface, 0, 0, width, height);
  wl_surface_commit(surface);
  wl_display_roundtrip(d);
  held();
  while (wl_display_dispatch(d) >= 0) {
  }
  return 0;
}

int kwinKey(const char* key) {
  Wl w;
  wl_display* d = connectWayland(w);
  if (!d) return fail("no Wayland display");
  if (!w.fakeInput) return fail("the compositor offers no org_kde_kwin_fake_input");
  org_kde_kwin_fake_input_authenticate(w.fakeInput, "idle-tool", "end-to-end test keys");
  // Linux input key codes; the tests need a plain letter and Escape.
  const std::uint32_t code = std::strcmp(key, "Escape") == 0 ? 1 : 30;  // KEY_ESC, KEY_A
  org_kde_kwin_fake_input_keyboard_key(w.fakeInput, code, WL_KEYBOARD_KEY_STATE_PRESSED);
  wl_display_roundtrip(d);
  org_kde_kwin_fake_input_keyboard_key(w.fakeInput, code, WL_KEYBOARD_KEY_STATE_RELEASED);
  wl_display_roundtrip(d);
  std::puts("sent");
  wl_display_disconnect(d);
  return 0;
}

DBusMessage* callOrFail(DBusConnection* c, DBusMessage* m) {
  DBusError err;
  dbus_error_init(&err);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, m, 5000, &err);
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
  DBusMessage* reply = callOrFail(c, dbus_message_new_method_call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                                                  "org.gnome.Mutter.RemoteDesktop", "CreateSession"));
  if (!reply) return 1;
  const char* path = nullptr;
  if (!dbus_message_get_args(reply, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) return fail("no session path");
  const std::string session = path;
  dbus_message_unref(reply);
  const char* iface = "org.gnome.Mutter.RemoteDesktop.Session";
  reply = callOrFail(c, dbus_message_new_method_call("org.gnome.Mutter.RemoteDesktop", session.c_str(), iface, "Start"));
  if (!reply) return 1;
  dbus_message_unref(reply);
  std::puts("held");
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
    const std::string name(line, std::strcspn(line, "\n"));
    const dbus_uint32_t keysym = name == "Escape" ? 0xff1b : name.size() == 1 ? static_cast<unsigned char>(name[0]) : 0;
    if (!keysym) return fail("unknown key name");
    for (const dbus_bool_t pressed : {TRUE, FALSE}) {
      DBusMessage* m = dbus_message_new_method_call("org.gnome.Mutter.RemoteDesktop", session.c_str(), iface, "NotifyKeyboardKeysym");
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

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "dbus-inhibit") return dbusInhibit();
  if (what == "xss-suspend") return xssSuspend();
  if (what == "wl-inhibit") return wlInhibit();
  if (what == "kwin-key") return kwinKey(argc > 2 ? argv[2] : "a");
  if (what == "gnome-keys") return gnomeKeys();
  std::fprintf(stderr, "usage: idle-tool dbus-inhibit | xss-suspend | wl-inhibit | kwin-key [a|Escape] | gnome-keys\n");
  return 2;
}
