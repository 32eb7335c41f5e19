#include "platform/x11/x11_backend.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/display_choice.hpp"
#include "platform/core/process.hpp"
#include "platform/keys/pc_keyboard.hpp"
#include "platform/picture/layout.hpp"

namespace vw::x11 {

using picture::Placement;
using picture::Region;

namespace {

// The buffer the pixels go through, whatever the window's size: a bolt's
// rectangles fit in it at 4K, a daemon's 640x480 window whole, and a larger
// whole picture goes through it in bands. Presents fill it one after the
// other; only when it is full is the server asked whether it has read it.
constexpr std::size_t bufferPixels = 640 * 480;
// How long a present waits for the server to have read the buffer before it
// is filled again (a signal ends the wait at once), how long a present
// waits for the reading of the present before, and how long the end waits
// for the server to answer.
constexpr int readBackMs = 1000;
constexpr int presentWaitMs = 50;
constexpr int answerMs = 250;
// How long the saver outlives the window a daemon handed it. A daemon ends its
// saver with SIGTERM, just before or just after it lets the window go (a busy
// machine may hold it between the two for a while): the saver waits for that
// signal, and ends by itself only when none comes, so that a daemon gone
// without a word leaves nothing running.
constexpr std::uint64_t handedGoneMs = 2000;

// X errors never end the run: a daemon's window may go before its SIGTERM
// comes, a shared-memory attach may fail on a remote server. The handler is
// the process's; the last error is kept for the one request that asks.
int lastErrorCode = 0;
unsigned char lastErrorRequest = 0;
int onXError(Display*, XErrorEvent* e) {
  lastErrorCode = e->error_code;
  lastErrorRequest = e->request_code;
  return 0;
}

int pollFor(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

std::uint64_t nowMs() { return core::monotonicNanos() / 1'000'000; }

}  // namespace

struct X11Backend::State {
  struct Screen {
    int number = 0;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    unsigned long black = 0;
    Cursor blank = 0;
    GC gc = nullptr;
    XImage* image = nullptr;  // the buffer as an image of this screen's format
    bool argbDirect = false;  // 32-bit pixels as 0x00RRGGBB: no conversion
    int shift[3] = {16, 8, 0};
    int bits[3] = {8, 8, 8};
    std::vector<Region> monitors;  // in root coordinates
    Atom selection = 0;
  };
  struct View {
    Window window = 0;
    int screen = 0;
    bool own = false;
    Region bounds;  // own windows: the monitor, in root coordinates
    int width = 0, height = 0;
    std::optional<Placement> placement;
    bool viewable = false;
    bool whole = true;   // new, resized, exposed or missed: drawn anew entirely
    bool blank = false;  // an own window never drawn on: it shows its black background alone
  };

  Display* display = nullptr;
  int fd = -1;
  bool lost = false;
  bool duplicate = false;
  std::optional<Window> handed;
  std::optional<std::uint64_t> handedGoneAt;  // when the daemon's window went
  std::vector<Screen> screens;
  std::vector<View> views;
  Window beacon = 0;  // owns the selections, answers the end's ping
  Atom wmProtocols = 0, wmDelete = 0, ping = 0;
  bool randr = false;
  int randrEvent = 0;
  bool monitorsChanged = false;
  bool focusWanted = false;
  bool wholeNumbersOnly = picture::wholeNumbersOnlyWanted();

  // The buffer: shared memory, or the process's own.
  bool shm = false;
  XShmSegmentInfo segment{};
  std::vector<std::uint32_t> ownBuffer;
  std::uint32_t* buffer = nullptr;
  std::size_t used = 0;
  // A ping is on its way through the server: until it comes back, the server
  // may not have read the buffer for the puts before it.
  bool awaiting = false;
  struct Put {
    Drawable target;
    int screen;
    Region at;  // on the target
    std::size_t offset;
  };
  std::optional<Put> held;  // the last put, sent when the next one comes or the batch ends

  std::array<std::uint32_t, 16> argb{};
  bool argbKnown = false;

  keys::PcKeyboard keyboard;
  bool ctrlLeft = false, ctrlRight = false, altLeft = false, altRight = false;
  core::LockStates locks;
  core::Happenings seen;

  ~State() { shut(); }

  bool connect();
  void setUpScreen(int number);
  void setUpBuffer();
  void makeImage(Screen& s);
  void useWindowFormat(Screen& s, Window w, const XWindowAttributes& a);
  void readMonitors(Screen& s);
  void followMonitors(bool reread = true);
  Window createWindow(Screen& s, Region bounds, bool pastManager);
  void addView(Window w, int screen, bool own, Region bounds, int width, int height);
  core::LockStates readLocks();

  bool draw(View& v, const std::uint8_t* surface, const std::vector<Region>& changed);
  bool send(View& v, const std::uint8_t* surface, Region r, Drawable target, int dx, int dy);
  void issue(const Put& p);
  void sendHeld();
  bool endBatch(int waitMs);
  void sendPing();
  bool readBack(int waitMs);
  void convert(const Screen& s, std::uint32_t* pixels, std::size_t count) const;
  unsigned long pixelOf(const Screen& s, std::uint32_t colour) const;

  void handle(XEvent& e);
  void key(const XKeyEvent& e, bool pressed);
  View* viewOf(Window w);
  bool answers(int timeoutMs);
  void shut();
};

// ---------------------------------------------------------------------------
// Opening

bool X11Backend::State::connect() {
  XSetErrorHandler(onXError);
  display = XOpenDisplay(nullptr);
  if (!display) return false;
  fd = ConnectionNumber(display);
  // A broken connection is reported to the core, not an exit of Xlib's.
  XSetIOErrorExitHandler(
      display, [](Display*, void* state) { static_cast<State*>(state)->lost = true; }, this);
  wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
  wmDelete = XInternAtom(display, "WM_DELETE_WINDOW", False);
  ping = XInternAtom(display, "_VOLTWING_PING", False);
  int error = 0;
  randr = XRRQueryExtension(display, &randrEvent, &error);
  if (randr) {
    int major = 0, minor = 0;
    randr = XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
  }
  // Keys held down repeat as presses alone, as a PC keyboard's typematic does.
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(display, True, &detectable);
  for (int n = 0; n < ScreenCount(display); ++n) setUpScreen(n);
  beacon = XCreateWindow(display, screens.front().root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
  setUpBuffer();
  return true;
}

void X11Backend::State::setUpScreen(int number) {
  Screen s;
  s.number = number;
  s.root = RootWindow(display, number);
  s.visual = DefaultVisual(display, number);
  s.depth = DefaultDepth(display, number);
  s.black = BlackPixel(display, number);
  // An empty cursor: a 1x1 bitmap with nothing set.
  const char none = 0;
  const Pixmap empty = XCreateBitmapFromData(display, s.root, &none, 1, 1);
  XColor black{};
  s.blank = XCreatePixmapCursor(display, empty, empty, &black, &black, 0, 0);
  XFreePixmap(display, empty);
  XGCValues values{};
  values.foreground = s.black;
  values.graphics_exposures = False;
  s.gc = XCreateGC(display, s.root, GCForeground | GCGraphicsExposures, &values);
  const std::string name = "_VOLTWING_" + std::to_string(number);
  s.selection = XInternAtom(display, name.c_str(), False);
  if (randr) XRRSelectInput(display, s.root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
  XSelectInput(display, s.root, StructureNotifyMask);
  readMonitors(s);
  screens.push_back(std::move(s));
}

// Shared memory when the server offers it and can attach it (not on a
// remote server); the images of each screen's format over the buffer.
void X11Backend::State::setUpBuffer() {
  if (XShmQueryExtension(display)) {
    segment.shmid = shmget(IPC_PRIVATE, bufferPixels * 4, IPC_CREAT | 0600);
    if (segment.shmid >= 0) {
      void* at = shmat(segment.shmid, nullptr, 0);
      if (at != reinterpret_cast<void*>(-1)) {
        segment.shmaddr = static_cast<char*>(at);
        segment.readOnly = True;
        lastErrorCode = 0;
        if (XShmAttach(display, &segment)) {
          XSync(display, False);
          shm = lastErrorCode == 0;
        }
        if (!shm) {
          shmdt(at);
          segment.shmaddr = nullptr;
        }
      }
      // Gone once both sides have let it go, whatever happens to either.
      shmctl(segment.shmid, IPC_RMID, nullptr);
    }
  }
  if (shm) {
    buffer = reinterpret_cast<std::uint32_t*>(segment.shmaddr);
  } else {
    ownBuffer.resize(bufferPixels);
    buffer = ownBuffer.data();
  }
  for (Screen& s : screens) makeImage(s);
}

void X11Backend::State::makeImage(Screen& s) {
  if (s.image) {
    s.image->data = nullptr;
    XDestroyImage(s.image);
  }
  const unsigned long masks[3] = {s.visual->red_mask, s.visual->green_mask, s.visual->blue_mask};
  for (int c = 0; c < 3; ++c) {
    unsigned long m = masks[c];
    int shift = 0, bits = 0;
    while (m && !(m & 1)) {
      m >>= 1;
      ++shift;
    }
    while (m & 1) {
      m >>= 1;
      ++bits;
    }
    s.shift[c] = shift;
    s.bits[c] = bits;
  }
  s.image = shm ? XShmCreateImage(display, s.visual, static_cast<unsigned>(s.depth), ZPixmap, nullptr, &segment, 1, 1)
                : XCreateImage(display, s.visual, static_cast<unsigned>(s.depth), ZPixmap, 0, nullptr, 1, 1, 32, 4);
  if (!s.image) return;
  const bool native = s.image->byte_order == LSBFirst;
  s.argbDirect = s.image->bits_per_pixel == 32 && native && s.shift[0] == 16 && s.shift[1] == 8 && s.shift[2] == 0 &&
                 s.bits[0] == 8 && s.bits[1] == 8 && s.bits[2] == 8;
}

// A daemon's window may have a visual of its own (one for GL, or with an
// alpha channel): the images and the pen follow it.
void X11Backend::State::useWindowFormat(Screen& s, Window w, const XWindowAttributes& a) {
  if (a.visual == s.visual && a.depth == s.depth) return;
  s.visual = a.visual;
  s.depth = a.depth;
  XFreeGC(display, s.gc);
  XGCValues values{};
  values.foreground = 0;  // black in any TrueColor visual
  values.graphics_exposures = False;
  s.gc = XCreateGC(display, w, GCForeground | GCGraphicsExposures, &values);
  makeImage(s);
}

void X11Backend::State::readMonitors(Screen& s) {
  s.monitors.clear();
  if (randr) {
    int n = 0;
    XRRMonitorInfo* m = XRRGetMonitors(display, s.root, True, &n);
    for (int i = 0; m && i < n; ++i) {
      if (m[i].width > 0 && m[i].height > 0)
        s.monitors.push_back({m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height});
    }
    if (m) XRRFreeMonitors(m);
  }
  if (s.monitors.empty())
    s.monitors.push_back({0, 0, DisplayWidth(display, s.number), DisplayHeight(display, s.number)});
}

// A borderless window over the whole of one monitor. The fullscreen state is
// set before the window is mapped, as a window manager expects it then. With
// several monitors on a screen the windows pass the window manager by
// (override-redirect), as screen lockers' do: a manager puts every new
// fullscreen window on the monitor that has the focus, so all of them would
// land on one. The first one then takes the keyboard focus.
Window X11Backend::State::createWindow(Screen& s, Region b, bool pastManager) {
  XSetWindowAttributes a{};
  a.background_pixel = s.black;
  a.border_pixel = s.black;
  a.override_redirect = pastManager ? True : False;
  a.cursor = s.blank;
  a.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask;
  const Window w = XCreateWindow(display, s.root, b.x0, b.y0, static_cast<unsigned>(b.x1 - b.x0),
                                 static_cast<unsigned>(b.y1 - b.y0), 0, s.depth, InputOutput, s.visual,
                                 CWBackPixel | CWBorderPixel | CWOverrideRedirect | CWCursor | CWEventMask, &a);
  XStoreName(display, w, "Voltwing");
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, w, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>("Voltwing"), 8);
  XClassHint hint{const_cast<char*>("voltwing"), const_cast<char*>("Voltwing")};
  XSetClassHint(display, w, &hint);
  XSetWMProtocols(display, w, &wmDelete, 1);
  XSizeHints size{};
  size.flags = PPosition | PSize;
  size.x = b.x0;
  size.y = b.y0;
  size.width = b.x1 - b.x0;
  size.height = b.y1 - b.y0;
  XSetWMNormalHints(display, w, &size);
  if (!pastManager) {
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(display, w, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&fullscreen), 1);
  }
  XMapRaised(display, w);
  return w;
}

void X11Backend::State::addView(Window w, int screen, bool own, Region bounds, int width, int height) {
  View v;
  v.window = w;
  v.screen = screen;
  v.own = own;
  v.bounds = bounds;
  v.width = width;
  v.height = height;
  // A daemon maps its window when it likes; drawing on it unmapped costs
  // nothing, and its Expose brings the whole picture back.
  v.viewable = !own;
  v.blank = own;
  views.push_back(std::move(v));
}

void X11Backend::State::followMonitors(bool reread) {
  monitorsChanged = false;
  if (reread)
    for (Screen& s : screens) readMonitors(s);
  auto shown = [this](const View& v) {
    const Screen& s = screens[static_cast<std::size_t>(v.screen)];
    return std::find(s.monitors.begin(), s.monitors.end(), v.bounds) != s.monitors.end();
  };
  for (auto it = views.begin(); it != views.end();) {
    if (!it->own || shown(*it)) {
      ++it;
      continue;
    }
    XDestroyWindow(display, it->window);
    it = views.erase(it);
  }
  bool added = false, several = false;
  for (Screen& s : screens) {
    const bool pastManager = s.monitors.size() > 1;
    several |= pastManager;
    for (const Region& m : s.monitors) {
      const bool covered =
          std::any_of(views.begin(), views.end(), [&](const View& v) { return v.screen == s.number && v.bounds == m; });
      if (covered) continue;
      addView(createWindow(s, m, pastManager), s.number, true, m, m.x1 - m.x0, m.y1 - m.y0);
      added = true;
    }
  }
  if (added && several) focusWanted = true;
  XFlush(display);
}

core::LockStates X11Backend::State::readLocks() {
  // The keyboard's lights as the X server keeps them.
  auto lit = [this](const char* name) {
    Bool on = False;
    return XkbGetNamedIndicator(display, XInternAtom(display, name, False), nullptr, &on, nullptr, nullptr) && on;
  };
  return {lit("Num Lock"), lit("Caps Lock"), lit("Scroll Lock")};
}

std::unique_ptr<X11Backend> X11Backend::open() {
  if (!core::x11Wanted()) return nullptr;
  const auto handed = core::handedWindow();
  auto s = std::make_unique<State>();
  if (!s->connect()) return nullptr;
  if (handed) {
    const auto w = static_cast<Window>(*handed);
    // Its events asked for before its state is read, so that no change in
    // between is missed.
    XSelectInput(s->display, w, ExposureMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(s->display, w, &a)) return nullptr;
    s->handed = w;
    const int screen = XScreenNumberOfScreen(a.screen);
    State::Screen& onScreen = s->screens[static_cast<std::size_t>(screen)];
    s->useWindowFormat(onScreen, w, a);
    XDefineCursor(s->display, w, onScreen.blank);
    s->addView(w, screen, false, {}, a.width, a.height);
  } else {
    // Another copy that holds a screen already keeps it, and the keyboard.
    for (const auto& screen : s->screens) {
      if (XGetSelectionOwner(s->display, screen.selection) != None) s->duplicate = true;
    }
    if (!s->duplicate) {
      for (const auto& screen : s->screens) XSetSelectionOwner(s->display, screen.selection, s->beacon, CurrentTime);
      s->followMonitors(false);  // the monitors as the screens' set-up just read them
      if (s->views.empty()) return nullptr;
    }
  }
  s->locks = s->readLocks();
  XFlush(s->display);
  return std::unique_ptr<X11Backend>(new X11Backend(std::move(s)));
}

X11Backend::X11Backend(std::unique_ptr<State> state) : s_(std::move(state)) {}
X11Backend::~X11Backend() { close(); }

std::optional<core::LockStates> X11Backend::locksAtOpen() const {
  if (s_->duplicate) return std::nullopt;
  return s_->locks;
}

// ---------------------------------------------------------------------------
// Pixels

void X11Backend::State::convert(const Screen& s, std::uint32_t* pixels, std::size_t count) const {
  auto channel = [&](std::uint32_t v, int c) {
    return static_cast<std::uint32_t>(v >> (8 - std::min(8, s.bits[c]))) << s.shift[c];
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t p = pixels[i];
    pixels[i] = channel(p >> 16 & 0xFF, 0) | channel(p >> 8 & 0xFF, 1) | channel(p & 0xFF, 2);
  }
}

// A colour as the images carry it on this screen.
unsigned long X11Backend::State::pixelOf(const Screen& s, std::uint32_t colour) const {
  std::uint32_t p = colour;
  if (!s.argbDirect) convert(s, &p, 1);
  return p;
}

void X11Backend::State::issue(const Put& p) {
  const Screen& s = screens[static_cast<std::size_t>(p.screen)];
  XImage* image = s.image;
  const int w = p.at.x1 - p.at.x0, h = p.at.y1 - p.at.y0;
  std::uint32_t* pixels = buffer + p.offset;
  if (!s.argbDirect && s.image->bits_per_pixel == 32) convert(s, pixels, static_cast<std::size_t>(w) * h);
  if (s.image->bits_per_pixel != 32) {
    // Other pixel sizes (16-bit screens) pixel by pixel, in an image of their own.
    XImage* other = XCreateImage(display, s.visual, static_cast<unsigned>(s.depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    if (!other) return;
    std::vector<char> data(static_cast<std::size_t>(other->bytes_per_line) * h);
    other->data = data.data();
    convert(s, pixels, static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) XPutPixel(other, x, y, pixels[static_cast<std::size_t>(y) * w + x]);
    XPutImage(display, p.target, s.gc, other, 0, 0, p.at.x0, p.at.y0, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
    other->data = nullptr;
    XDestroyImage(other);
    return;
  }
  image->width = w;
  image->height = h;
  image->bytes_per_line = w * 4;
  image->data = reinterpret_cast<char*>(pixels);
  if (shm) {
    XShmPutImage(display, p.target, s.gc, image, 0, 0, p.at.x0, p.at.y0, static_cast<unsigned>(w),
                 static_cast<unsigned>(h), False);
  } else {
    XPutImage(display, p.target, s.gc, image, 0, 0, p.at.x0, p.at.y0, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
  }
  image->data = nullptr;
}

// An event sent to our own window through the server: when it comes back,
// the server has done everything asked before it.
void X11Backend::State::sendPing() {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = beacon;
  e.xclient.message_type = ping;
  e.xclient.format = 32;
  XSendEvent(display, beacon, False, NoEventMask, &e);
  XFlush(display);
  awaiting = true;
}

// The server has read the buffer (the ping came back), within `waitMs`.
bool X11Backend::State::readBack(int waitMs) {
  const std::uint64_t until = nowMs() + static_cast<std::uint64_t>(std::max(0, waitMs));
  for (;;) {
    if (lost) return false;
    if (!awaiting) return true;
    // Only the ping is taken here; everything else waits for the pump.
    XEvent e;
    while (awaiting && XCheckTypedWindowEvent(display, beacon, ClientMessage, &e))
      if (e.xclient.message_type == ping) awaiting = false;
    if (!awaiting) return true;
    const std::uint64_t now = nowMs();
    if (now >= until || core::endSignal() != 0) return false;
    // A signal ends the wait: the run may be ending.
    const int signals = core::signalWakeFd();
    pollfd p[2] = {{fd, POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(p, signals >= 0 ? 2 : 1, static_cast<int>(until - now)) <= 0) continue;
    if (signals >= 0 && p[1].revents != 0) {
      core::takeSignalWakes();
      return false;
    }
    if (p[0].revents & POLLIN) XEventsQueued(display, QueuedAfterReading);
  }
}

// The last put sent.
void X11Backend::State::sendHeld() {
  if (held) issue(*held);
  held.reset();
}

// The batch in the buffer sent, and a ping after it; with `waitMs`, the
// buffer free again.
bool X11Backend::State::endBatch(int waitMs) {
  sendHeld();
  if (used > 0 && shm) sendPing();
  XFlush(display);
  used = 0;
  return waitMs < 0 || readBack(waitMs);
}

// One rectangle of a window, in bands that fit the buffer, onto `target` at
// the window's place less (dx, dy).
bool X11Backend::State::send(View& v, const std::uint8_t* surface, Region r, Drawable target, int dx, int dy) {
  const Region a = v.placement->area();
  r = {std::max(r.x0, a.x0), std::max(r.y0, a.y0), std::min(r.x1, a.x1), std::min(r.y1, a.y1)};
  if (r.empty()) return true;
  const int w = r.x1 - r.x0;
  const int band = static_cast<int>(std::max<std::size_t>(1, bufferPixels / static_cast<std::size_t>(w)));
  for (int y = r.y0; y < r.y1; y += band) {
    const Region piece{r.x0, y, r.x1, std::min(r.y1, y + band)};
    const std::size_t size = static_cast<std::size_t>(w) * (piece.y1 - piece.y0);
    if (used + size > bufferPixels && !endBatch(readBackMs)) return false;
    v.placement->render(surface, argb, piece, buffer + used, w);
    if (held) issue(*held);
    held = Put{target, v.screen, {piece.x0 - dx, piece.y0 - dy, piece.x1 - dx, piece.y1 - dy}, used};
    used += size;
  }
  return true;
}

bool X11Backend::State::draw(View& v, const std::uint8_t* surface, const std::vector<Region>& changed) {
  if (!v.placement || v.placement->width() != v.width || v.placement->height() != v.height) {
    v.placement.emplace(v.width, v.height, wholeNumbersOnly);
    v.whole = true;
  }
  const Screen& s = screens[static_cast<std::size_t>(v.screen)];
  if (v.whole) {
    // Only the pixels that differ from the picture's commonest colour are
    // sent; the server fills the rest. The window pixels outside every
    // rectangle those reach lie wholly in that colour.
    const std::uint8_t common = picture::commonValue(surface);
    const std::uint32_t fill = argb[common & 15];
    std::vector<Region> content;
    for (const Region& r : picture::regionsOtherThan(surface, common)) content.push_back(v.placement->placed(r));
    if (v.blank && (fill & 0xFFFFFFu) == 0) {
      // A window that shows nothing but its black background yet: the rest
      // straight onto it.
      v.blank = false;
      for (const Region& r : content)
        if (!send(v, surface, r, v.window, 0, 0)) return false;
      v.whole = false;
      return true;
    }
    // The bars are filled by the server: no pixels of ours for them.
    for (const Region& b : v.placement->bars())
      XFillRectangle(display, v.window, s.gc, b.x0, b.y0, static_cast<unsigned>(b.x1 - b.x0),
                     static_cast<unsigned>(b.y1 - b.y0));
    // The whole picture goes into a pixmap of the server's, which then shows
    // at once: never half a picture.
    const Region a = v.placement->area();
    const unsigned aw = static_cast<unsigned>(a.x1 - a.x0), ah = static_cast<unsigned>(a.y1 - a.y0);
    const Pixmap back = XCreatePixmap(display, v.window, aw, ah, static_cast<unsigned>(s.depth));
    XGCValues pen{};
    XGetGCValues(display, s.gc, GCForeground, &pen);
    XSetForeground(display, s.gc, pixelOf(s, fill));
    XFillRectangle(display, back, s.gc, 0, 0, aw, ah);
    XSetForeground(display, s.gc, pen.foreground);
    bool sent = true;
    for (const Region& r : content) {
      sent = send(v, surface, r, back, a.x0, a.y0);
      if (!sent) break;
    }
    sendHeld();
    if (sent) XCopyArea(display, back, v.window, s.gc, 0, 0, aw, ah, a.x0, a.y0);
    XFreePixmap(display, back);
    if (!sent) return false;
    v.blank = false;
    v.whole = false;
    return true;
  }
  for (const Region& r : changed) {
    if (!send(v, surface, v.placement->placed(r), v.window, 0, 0)) {
      v.whole = true;
      return false;
    }
  }
  return !changed.empty();
}

bool X11Backend::present(const core::Frame& frame) {
  State& s = *s_;
  if (s.lost || !s.display || s.views.empty()) return false;
  const auto argb = picture::paletteArgb(frame.palette);
  if (!s.argbKnown || argb != s.argb) {
    for (auto& v : s.views) v.whole = true;
    s.argb = argb;
    s.argbKnown = true;
  }
  const bool any = !frame.changed.empty() ||
                   std::any_of(s.views.begin(), s.views.end(), [](const auto& v) { return v.whole && v.viewable; });
  if (!any) return false;
  // The server has not read what went before: it is busy or stopped. What
  // changed is drawn entirely once it reads again.
  if (!s.readBack(0) && !s.readBack(presentWaitMs)) {
    for (auto& v : s.views) v.whole = true;
    return false;
  }
  bool drew = false;
  for (auto& v : s.views) {
    if (!v.viewable) continue;
    if (!s.draw(v, frame.surface, frame.changed)) {
      if (v.whole) {
        for (auto& other : s.views) other.whole = true;
        break;
      }
      continue;
    }
    drew = true;
  }
  // The buffer is used on as a ring: the server is asked whether it has read
  // it only when it wraps, so that a bolt costs no round trip (and no
  // wake-up) of its own.
  s.sendHeld();
  XFlush(s.display);
  return drew;
}

// ---------------------------------------------------------------------------
// Events

X11Backend::State::View* X11Backend::State::viewOf(Window w) {
  for (auto& v : views)
    if (v.window == w) return &v;
  return nullptr;
}

void X11Backend::State::key(const XKeyEvent& e, bool pressed) {
  const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(e.keycode), 0, 0);
  unsigned code = keys::evdevOfKeysym(static_cast<unsigned>(sym));
  if (code == 0 && e.keycode >= 8) code = e.keycode - 8;
  switch (code) {
    case 29: ctrlLeft = pressed; break;
    case 97: ctrlRight = pressed; break;
    case 56: altLeft = pressed; break;
    case 100: altRight = pressed; break;
    default: break;
  }
  const bool ctrl = ctrlLeft || ctrlRight || (e.state & ControlMask);
  const bool alt = altLeft || altRight || (e.state & Mod1Mask);
  if (const auto event = keyboard.map(code, pressed, ctrl, alt)) seen.keys.push_back({*event, core::monotonicNanos()});
}

void X11Backend::State::handle(XEvent& e) {
  if (randr && e.type == randrEvent + RRScreenChangeNotify) {
    XRRUpdateConfiguration(&e);
    monitorsChanged = true;
    return;
  }
  if (randr && e.type == randrEvent + RRNotify) {
    monitorsChanged = true;
    return;
  }
  View* v = viewOf(e.xany.window);
  switch (e.type) {
    case KeyPress:
    case KeyRelease: key(e.xkey, e.type == KeyPress); break;
    case Expose:
      if (v && e.xexpose.count == 0) {
        v->viewable = true;
        v->whole = true;
      }
      break;
    case MapNotify:
      if (v) {
        v->viewable = true;
        v->whole = true;
        if (focusWanted && v->own && v == &views.front()) {
          XSetInputFocus(display, v->window, RevertToParent, CurrentTime);
          focusWanted = false;
        }
      }
      break;
    case UnmapNotify:
      if (v && v->own) v->viewable = false;
      break;
    case ConfigureNotify:
      if (v && (e.xconfigure.width != v->width || e.xconfigure.height != v->height)) {
        v->width = e.xconfigure.width;
        v->height = e.xconfigure.height;
        v->whole = true;
      } else if (!v && std::any_of(screens.begin(), screens.end(),
                                   [&](const Screen& s) { return s.root == e.xconfigure.window; })) {
        monitorsChanged = true;  // the screen itself changed size
      }
      break;
    case DestroyNotify:
      if (v && !v->own) {
        views.clear();  // the daemon's window is gone: nothing to draw on
        handedGoneAt = nowMs();
      }
      break;
    case ClientMessage:
      if (e.xclient.window == beacon && e.xclient.message_type == ping) awaiting = false;
      if (v && e.xclient.message_type == wmProtocols && static_cast<Atom>(e.xclient.data.l[0]) == wmDelete)
        seen.windowClosed = true;
      break;
    case SelectionClear:
      // A copy that started at the same moment took the screen: one goes.
      if (e.xselectionclear.window == beacon) seen.windowClosed = true;
      break;
    default: break;
  }
}

void X11Backend::pump(bool gather, core::Happenings& out) {
  State& s = *s_;
  if (s.duplicate) out.windowClosed = true;
  if (s.display && !s.lost) {
    // Reading never waits and never flushes: a stopped server holds nothing.
    if (gather && pollFor(s.fd, 0) > 0) XEventsQueued(s.display, QueuedAfterReading);
    while (!s.lost && XEventsQueued(s.display, QueuedAlready) > 0) {
      XEvent e;
      XNextEvent(s.display, &e);
      s.handle(e);
    }
    if (s.monitorsChanged && !s.handed && !s.lost) s.followMonitors();
  }
  if (s.handedGoneAt && nowMs() - *s.handedGoneAt >= handedGoneMs) out.windowClosed = true;
  if (s.lost && s.display) {
    out.displayLost = "the connection to the X display was lost";
    s.shut();
  }
  out.keys.insert(out.keys.end(), s.seen.keys.begin(), s.seen.keys.end());
  out.windowClosed |= s.seen.windowClosed;
  s.seen = {};
}

bool X11Backend::wait(int timeoutMs) {
  State& s = *s_;
  if (!s.display || s.lost || s.duplicate) return false;
  if (XEventsQueued(s.display, QueuedAlready) > 0) return true;
  if (s.handedGoneAt) {
    // Awake when the wait for the daemon's signal is over.
    const std::uint64_t over = *s.handedGoneAt + handedGoneMs, now = nowMs();
    timeoutMs = over > now ? std::min(timeoutMs, static_cast<int>(over - now)) : 0;
  }
  // A signal (SIGTERM, say) ends the wait too: the core acts on it.
  const int signals = core::signalWakeFd();
  pollfd p[2] = {{s.fd, POLLIN, 0}, {signals, POLLIN, 0}};
  int ready;
  do {
    ready = poll(p, signals >= 0 ? 2 : 1, std::max(0, timeoutMs));
  } while (ready < 0 && errno == EINTR && core::endSignal() == 0);
  if (ready > 0 && signals >= 0 && p[1].revents != 0) core::takeSignalWakes();
  if (ready > 0 && p[0].revents != 0) XEventsQueued(s.display, QueuedAfterReading);
  return true;
}

// ---------------------------------------------------------------------------
// The end

// Whether the server still answers: an event sent to our own window through
// it comes back.
bool X11Backend::State::answers(int timeoutMs) {
  if (lost || !beacon) return false;
  if (!awaiting) sendPing();
  return readBack(timeoutMs);
}

void X11Backend::State::shut() {
  if (!display) return;
  if (!lost) {
    for (auto& v : views)
      if (v.own) XDestroyWindow(display, v.window);
    views.clear();
    if (beacon) XDestroyWindow(display, beacon);
    for (Screen& s : screens) {
      if (s.image) {
        s.image->data = nullptr;
        XDestroyImage(s.image);
        s.image = nullptr;
      }
      XFreeGC(display, s.gc);
      XFreeCursor(display, s.blank);
    }
    if (shm) XShmDetach(display, &segment);
  }
  // The orderly goodbye waits for the server; one that does not answer gets
  // its connection closed instead.
  if (!lost && answers(answerMs)) {
    XCloseDisplay(display);
  } else {
    ::close(fd);
  }
  if (segment.shmaddr) shmdt(segment.shmaddr);
  segment.shmaddr = nullptr;
  display = nullptr;
  views.clear();
  screens.clear();
}

void X11Backend::close() { s_->shut(); }

// ---------------------------------------------------------------------------

bool handedWindowPlaysSound() {
  const auto id = core::handedWindow();
  if (!id) return true;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return true;
  // A window that is gone or not ours to see: the daemon will sort it out.
  const XErrorHandler before = XSetErrorHandler(onXError);
  bool plays = true;
  XWindowAttributes a{};
  const auto window = static_cast<Window>(*id);
  if (XGetWindowAttributes(display, window, &a)) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    const bool topLevel = XQueryTree(display, window, &root, &parent, &children, &count) && parent == root;
    if (children) XFree(children);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, a.root, 0, 0, &x, &y, &child);
    const bool coversOrigin = x <= 0 && y <= 0 && x + a.width > 0 && y + a.height > 0;
    plays = XScreenNumberOfScreen(a.screen) == 0 && (!topLevel || coversOrigin);
  }
  XSync(display, False);
  XSetErrorHandler(before);
  XCloseDisplay(display);
  return plays;
}

}  // namespace vw::x11
