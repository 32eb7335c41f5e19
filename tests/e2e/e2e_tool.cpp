// voltwing-e2e: what the end-to-end tests of the real saver need beside the
// shell: looking at the X screen, running a program on a terminal of its own,
// a window to hand over as a screen-saver daemon does, and SDL's disk audio.
//
//   wait-x                          until $DISPLAY accepts a connection
//   screen-is PNG [SHOT] [--whole]  the screen shows the 640x480 picture of PNG
//                                   where and as the saver places it, black around
//                                   (--whole: with whole-number scaling only)
//   screen-bolt PNG [SHOT]          the screen shows one bolt and nothing else,
//                                   shaped as the home bolt of the splash PNG
//     SHOT: --shot FILE (a PNG screenshot) or --window ID, and --area WxH+X+Y
//   screen-text ROW COL TEXT [SHOT] the cells from ROW, COL show TEXT in yellow
//   screen-save FILE [SHOT]         the picture now on the screen (PPM)
//   screen-same FILE [SHOT]         the picture on the screen is FILE's
//   pty [--send SECONDS:HEX]... [--termios] [--no-ctty] [--close-at SECONDS] LOG -- COMMAND...
//                                   COMMAND on a new terminal, its output in LOG,
//                                   HEX bytes typed at SECONDS; with --termios the
//                                   terminal's settings must be as they were; with
//                                   --no-ctty the terminal is only its standard
//                                   input and output, in a session of its own;
//                                   --close-at closes the terminal SECONDS after
//                                   COMMAND's first output (124 if COMMAND is
//                                   still there 10 s later); exits
//                                   with COMMAND's status
//   hold-window WIDTHxHEIGHT        a mapped window; prints its id, lives on
//   close-window ID                 asks the window to close (WM_DELETE_WINDOW)
//   tones FILE                      the sounding parts of raw 16-bit mono 48 kHz
//                                   audio: "tone START_MS LENGTH_MS HZ"
//   listen FILE                     raw 16-bit mono 48 kHz audio from standard
//                                   input (a recorder's pipe) into FILE, until
//                                   its end; prints "onset REALTIME" when the
//                                   first sound arrives, placed back by the
//                                   samples that came with it after the onset
//   sound-card FIFO FILE SECONDS [RATE]
//                                   a sound card at the end of FIFO: takes its
//                                   raw 16-bit mono audio at RATE Hz (48000, or
//                                   a whole multiple of it, so that the pipe
//                                   holds little time) at the card's pace, for
//                                   SECONDS from the first byte, into FILE at
//                                   48 kHz; prints "onset REALTIME" when the
//                                   first sound plays
//   watch-change SECONDS            the root window, grabbed at each of the X
//                                   server's damage reports: prints "picture
//                                   REALTIME" when it first shows anything but
//                                   black, then "change REALTIME" for each
//                                   change after it, each the time its first
//                                   report arrived
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "services/display.hpp"

namespace {

using vw::screenHeight;
using vw::screenWidth;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
constexpr Rgb black{0, 0, 0};
constexpr Rgb yellow{255, 255, 85};

struct Image {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "voltwing-e2e: %s\n", message.c_str());
  std::exit(1);
}

std::string describe(Rgb c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); }

Display* openDisplay() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) fail("cannot open display " + std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(unset)"));
  return d;
}

int channelShift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

Image grab(Window window) {
  Display* d = openDisplay();
  if (window == 0) window = DefaultRootWindow(d);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, window, &a)) fail("no such window");
  XImage* xi =
      XGetImage(d, window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!xi) fail("cannot read the screen");
  Image img;
  img.width = a.width;
  img.height = a.height;
  img.pixels.resize(static_cast<std::size_t>(a.width) * a.height);
  const int rs = channelShift(xi->red_mask), gs = channelShift(xi->green_mask), bs = channelShift(xi->blue_mask);
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(xi, x, y);
      img.pixels[static_cast<std::size_t>(y) * a.width + x] = {static_cast<std::uint8_t>((p & xi->red_mask) >> rs),
                                                               static_cast<std::uint8_t>((p & xi->green_mask) >> gs),
                                                               static_cast<std::uint8_t>((p & xi->blue_mask) >> bs)};
    }
  }
  XDestroyImage(xi);
  XCloseDisplay(d);
  return img;
}

Image readImage(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) fail(path + ": " + png.message);
  png.format = PNG_FORMAT_RGB;
  Image img;
  img.width = static_cast<int>(png.width);
  img.height = static_cast<int>(png.height);
  img.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
  if (!png_image_finish_read(&png, nullptr, img.pixels.data(), 0, nullptr)) fail(path + ": " + png.message);
  return img;
}

Image readPng(const std::string& path) {
  Image img = readImage(path);
  if (img.width != screenWidth || img.height != screenHeight) fail(path + ": not 640x480");
  return img;
}

Image crop(const Image& from, int x, int y, int w, int h) {
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > from.width || y + h > from.height)
    fail("the area " + std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y) +
         " is not inside the " + std::to_string(from.width) + "x" + std::to_string(from.height) + " screenshot");
  Image out;
  out.width = w;
  out.height = h;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) out.pixels.push_back(from.at(x + col, y + row));
  return out;
}

const char* option(int argc, char** argv, int from, const char* name) {
  for (int i = from; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return nullptr;
}
bool flag(int argc, char** argv, int from, const char* name) {
  for (int i = from; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

// What to look at: --shot FILE (a PNG screenshot, such as grim's) or the X
// screen (--window ID: one window), cut to --area WxH+X+Y when given.
Image screenFromArgs(int argc, char** argv, int from) {
  Image img;
  if (const char* shot = option(argc, argv, from, "--shot")) {
    img = readImage(shot);
  } else {
    const char* id = option(argc, argv, from, "--window");
    img = grab(id ? static_cast<Window>(std::strtoul(id, nullptr, 0)) : 0);
  }
  if (const char* area = option(argc, argv, from, "--area")) {
    int w = 0, h = 0, x = 0, y = 0;
    if (std::sscanf(area, "%dx%d+%d+%d", &w, &h, &x, &y) != 4) fail("--area WxH+X+Y");
    img = crop(img, x, y, w, h);
  }
  return img;
}

// Where the saver must put the picture, worked out here on its own: the
// largest 4:3 area (w = min(W, 4H/3), h = min(H, 3W/4)), centred. With
// --whole, the largest whole-number enlargement, or below 640x480 the largest
// whole reduction that divides both sides.
struct Placement {
  int x = 0, y = 0, w = screenWidth, h = screenHeight;
  int whole = 0;      // the exact enlargement, 0 when the picture is averaged
  int reduction = 0;  // --whole below 640x480: the block size
};
Placement placementFor(int W, int H, bool wholeOnly) {
  Placement p;
  if (wholeOnly) {
    const int k = std::min(W / screenWidth, H / screenHeight);
    if (k >= 1) {
      p.whole = k;
      p.w = screenWidth * k;
      p.h = screenHeight * k;
    } else {
      for (int r = 2; r <= 160; ++r) {
        if (screenWidth % r || screenHeight % r) continue;
        p.reduction = r;
        if (screenWidth / r <= W && screenHeight / r <= H) break;
      }
      p.w = screenWidth / p.reduction;
      p.h = screenHeight / p.reduction;
    }
  } else {
    p.w = std::min(W, H * 4 / 3);
    p.h = std::min(H, W * 3 / 4);
    for (int k = 1; k * screenWidth <= p.w; ++k)
      if (k * screenWidth == p.w && k * screenHeight == p.h) p.whole = k;
  }
  p.x = (W - p.w) / 2;
  p.y = (H - p.h) / 2;
  return p;
}

// The expected picture at w x h, by the rule as stated: enlarged by the next
// whole number (pixel copies), then reduced to w x h by averaging each output
// pixel's area of the enlarged picture, in floating point. `blend` marks the
// pixels whose area holds more than one colour.
Image scaleByRule(const Image& src, int w, int h, std::vector<bool>& blend) {
  const int k = std::max(1, (std::max(w, h * 4 / 3) + screenWidth - 1) / screenWidth);
  const int bw = screenWidth * k, bh = screenHeight * k;
  auto big = [&](int x, int y) { return src.at(x / k, y / k); };
  Image out;
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<std::size_t>(w) * h);
  blend.assign(out.pixels.size(), false);
  const double fx = double(bw) / w, fy = double(bh) / h;
  for (int oy = 0; oy < h; ++oy) {
    const double y0 = oy * fy, y1 = (oy + 1) * fy;
    for (int ox = 0; ox < w; ++ox) {
      const double x0 = ox * fx, x1 = (ox + 1) * fx;
      double r = 0, g = 0, b = 0;
      bool mixed = false;
      const Rgb first = big(int(x0), int(y0));
      for (int y = int(y0); y < bh && y < y1; ++y) {
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (int x = int(x0); x < bw && x < x1; ++x) {
          const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
          const Rgb c = big(x, y);
          if (wx * wy <= 1e-9) continue;
          mixed |= !(c == first);
          r += wx * wy * c.r;
          g += wx * wy * c.g;
          b += wx * wy * c.b;
        }
      }
      const double area = fx * fy;
      const std::size_t i = static_cast<std::size_t>(oy) * w + ox;
      out.pixels[i] = {static_cast<std::uint8_t>(std::lround(r / area)),
                       static_cast<std::uint8_t>(std::lround(g / area)),
                       static_cast<std::uint8_t>(std::lround(b / area))};
      blend[i] = mixed;
    }
  }
  return out;
}

// The picture as the saver shows it at a whole-number enlargement: each of its
// pixels must be a uniform square of the window's pixels, everything around it
// black. Returns the picture at 640x480.
Image picture(const Image& screen) {
  const Placement p = placementFor(screen.width, screen.height, false);
  const int s = p.whole;
  if (s < 1) fail("the screen's picture is not a whole-number enlargement");
  Image out;
  out.width = screenWidth;
  out.height = screenHeight;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      const bool inside = x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h;
      const Rgb c = screen.at(x, y);
      if (!inside) {
        if (!(c == black)) fail("not black outside the picture at " + std::to_string(x) + "," + std::to_string(y));
        continue;
      }
      const int px = (x - p.x) / s, py = (y - p.y) / s;
      Rgb& o = out.pixels[static_cast<std::size_t>(py) * out.width + px];
      const bool first = (x - p.x) % s == 0 && (y - p.y) % s == 0;
      if (first) {
        o = c;
      } else if (!(o == c)) {
        fail("picture pixel " + std::to_string(px) + "," + std::to_string(py) + " is not a uniform " +
             std::to_string(s) + "x" + std::to_string(s) + " square");
      }
    }
  }
  std::printf("layout: %dx%d screen, picture %dx%d at %d,%d, scale %d\n", screen.width, screen.height, p.w, p.h, p.x,
              p.y, s);
  return out;
}

// The screen shows PNG where and as the saver must place it: exact squares at
// a whole-number fit, else the averaged picture (exact where a pixel's area is
// one colour, within 2 per channel where an edge crosses it), black around.
int screenIs(int argc, char** argv) {
  if (argc < 3) fail("screen-is PNG [--shot FILE] [--window ID] [--area WxH+X+Y] [--whole]");
  const Image want = readPng(argv[2]);
  const Image screen = screenFromArgs(argc, argv, 3);
  const bool wholeOnly = flag(argc, argv, 3, "--whole");
  const Placement p = placementFor(screen.width, screen.height, wholeOnly);
  std::vector<bool> blend;
  Image expected;
  if (p.whole >= 1) {
    expected.width = p.w;
    expected.height = p.h;
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) expected.pixels.push_back(want.at(x / p.whole, y / p.whole));
    blend.assign(expected.pixels.size(), false);
  } else {
    expected = scaleByRule(want, p.w, p.h, blend);
  }
  int wrong = 0, blended = 0;
  auto report = [&](int x, int y, Rgb got, Rgb exp) {
    if (wrong++ < 5)
      std::fprintf(stderr, "at %d,%d: %s, expected %s\n", x, y, describe(got).c_str(), describe(exp).c_str());
  };
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      const Rgb got = screen.at(x, y);
      const bool inside = x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h;
      if (!inside) {
        if (!(got == black)) report(x, y, got, black);
        continue;
      }
      const std::size_t i = static_cast<std::size_t>(y - p.y) * p.w + (x - p.x);
      const Rgb exp = expected.pixels[i];
      if (!blend[i]) {
        if (!(got == exp)) report(x, y, got, exp);
        continue;
      }
      ++blended;
      if (std::abs(got.r - exp.r) > 2 || std::abs(got.g - exp.g) > 2 || std::abs(got.b - exp.b) > 2)
        report(x, y, got, exp);
    }
  }
  if (wrong) fail(std::to_string(wrong) + " pixels differ from " + std::string(argv[2]));
  std::printf("the %dx%d screen shows %s at %dx%d+%d+%d (%s, %d edge pixels blended)\n", screen.width, screen.height,
              argv[2], p.w, p.h, p.x, p.y, p.whole ? ("exactly " + std::to_string(p.whole) + "x").c_str() : "averaged",
              blended);
  return 0;
}

int screenBolt(int argc, char** argv) {
  if (argc < 3) fail("screen-bolt SPLASH_PNG");
  const Image splash = readPng(argv[2]);
  // The home bolt stands left of the splash text, which begins at x = 136.
  std::vector<std::pair<int, int>> bolt;
  for (int y = 0; y < screenHeight; ++y)
    for (int x = 0; x < 120; ++x)
      if (splash.at(x, y) == yellow) bolt.emplace_back(x, y);
  if (bolt.empty()) fail("no home bolt in " + std::string(argv[2]));
  int bx = screenWidth, by = screenHeight;
  for (auto [x, y] : bolt) {
    bx = std::min(bx, x);
    by = std::min(by, y);
  }
  const Image shown = picture(screenFromArgs(argc, argv, 3));
  int sx = screenWidth, sy = screenHeight, count = 0;
  for (int y = 0; y < screenHeight; ++y) {
    for (int x = 0; x < screenWidth; ++x) {
      const Rgb c = shown.at(x, y);
      if (c == black) continue;
      if (!(c == yellow))
        fail("a pixel that is neither black nor yellow at " + std::to_string(x) + "," + std::to_string(y));
      ++count;
      sx = std::min(sx, x);
      sy = std::min(sy, y);
    }
  }
  if (count == 0) fail("no bolt on the screen");
  // The bolt moved by (dx, dy); only its right and bottom tips may be clipped.
  const int dx = sx - bx, dy = sy - by;
  int expected = 0;
  for (auto [x, y] : bolt) {
    const int px = x + dx, py = y + dy;
    if (px >= screenWidth || py >= screenHeight) continue;
    ++expected;
    if (!(shown.at(px, py) == yellow))
      fail("the bolt lacks its pixel at " + std::to_string(px) + "," + std::to_string(py));
  }
  if (count != expected)
    fail(std::to_string(count) + " yellow pixels on the screen, the bolt has " + std::to_string(expected));
  std::printf("one bolt at offset %d,%d (%d pixels)\n", dx, dy, count);
  return 0;
}

int screenText(int argc, char** argv) {
  if (argc < 5) fail("screen-text ROW COL TEXT");
  const int row = std::atoi(argv[2]), col = std::atoi(argv[3]);
  const std::string text = argv[4];
  const Image shown = picture(screenFromArgs(argc, argv, 5));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t* glyph = vw::glyphOf(static_cast<unsigned char>(text[i]));
    const int x0 = (col - 1 + static_cast<int>(i)) * vw::cellWidth, y0 = (row - 1) * vw::cellHeight;
    for (int y = 0; y < vw::cellHeight; ++y) {
      for (int x = 0; x < vw::cellWidth; ++x) {
        const Rgb want = (glyph[y] & (0x80 >> x)) ? yellow : black;
        const Rgb got = shown.at(x0 + x, y0 + y);
        if (!(got == want))
          fail("character " + std::to_string(i + 1) + " of \"" + text + "\" at row " + std::to_string(row) +
               ": pixel " + std::to_string(x) + "," + std::to_string(y) + " is " + describe(got));
      }
    }
  }
  std::printf("row %d, column %d: \"%s\"\n", row, col, text.c_str());
  return 0;
}

int screenSave(int argc, char** argv) {
  if (argc < 3) fail("screen-save FILE");
  const Image shown = picture(screenFromArgs(argc, argv, 3));
  std::ofstream out(argv[2], std::ios::binary);
  out << "P6\n" << shown.width << " " << shown.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(shown.pixels.data()), static_cast<std::streamsize>(shown.pixels.size() * 3));
  if (!out) fail(std::string("cannot write ") + argv[2]);
  return 0;
}

int screenSame(int argc, char** argv) {
  if (argc < 3) fail("screen-same FILE");
  std::ifstream in(argv[2], std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  Image saved;
  saved.width = w;
  saved.height = h;
  saved.pixels.resize(static_cast<std::size_t>(w) * h);
  in.read(reinterpret_cast<char*>(saved.pixels.data()), static_cast<std::streamsize>(saved.pixels.size() * 3));
  if (!in || magic != "P6") fail(std::string("cannot read ") + argv[2]);
  const Image shown = picture(screenFromArgs(argc, argv, 3));
  if (shown.width != w || shown.height != h || shown.pixels != saved.pixels) fail("the picture has changed");
  std::printf("the picture is unchanged\n");
  return 0;
}

// Writes all of `n` bytes; false when the other side is gone.
bool writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool sameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The terminal closed under `child`: its exit status once it has ended, 124
// if it is still there 10 s later (it is killed then).
int endAfterClose(int master, pid_t child) {
  close(master);
  const auto closed = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child) break;
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    if (waited > 10) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      std::fprintf(stderr, "voltwing-e2e: still running 10 s after its terminal closed\n");
      return 124;
    }
    usleep(5000);
  }
  std::fprintf(stderr, "voltwing-e2e: ended %.3f s after its terminal closed\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count());
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

int ptyRun(int argc, char** argv) {
  struct Send {
    double at;
    std::string bytes;
  };
  std::vector<Send> sends;
  bool checkTermios = false, noCtty = false;
  double closeAt = -1;
  int i = 2;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--send") == 0 && i + 1 < argc) {
      const std::string item = argv[++i];
      const auto colon = item.find(':');
      if (colon == std::string::npos) fail("--send SECONDS:HEX");
      Send s{std::atof(item.substr(0, colon).c_str()), {}};
      const std::string hex = item.substr(colon + 1);
      for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
        s.bytes += static_cast<char>(std::strtol(hex.substr(k, 2).c_str(), nullptr, 16));
      sends.push_back(s);
    } else if (std::strcmp(argv[i], "--termios") == 0) {
      checkTermios = true;
    } else if (std::strcmp(argv[i], "--no-ctty") == 0) {
      noCtty = true;
    } else if (std::strcmp(argv[i], "--close-at") == 0 && i + 1 < argc) {
      closeAt = std::atof(argv[++i]);
    } else {
      break;
    }
  }
  if (i + 2 >= argc || std::strcmp(argv[i + 1], "--") != 0)
    fail("pty [--send S:HEX] [--termios] [--no-ctty] [--close-at S] LOG -- COMMAND...");
  const std::string logPath = argv[i];
  char** command = argv + i + 2;

  int master = -1;
  winsize size{30, 80, 0, 0};
  pid_t child = -1;
  if (noCtty) {
    // The terminal as standard input and output of a process in a session
    // of its own that has no controlling terminal (as after setsid).
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) fail("openpty failed");
    child = fork();
    if (child == 0) {
      setsid();
      dup2(slave, STDIN_FILENO);
      dup2(slave, STDOUT_FILENO);
      close(slave);
      close(master);
      execvp(command[0], command);
      std::perror("exec");
      _exit(127);
    }
    close(slave);
  } else {
    child = forkpty(&master, nullptr, nullptr, &size);
  }
  if (child < 0) fail("fork failed");
  if (child == 0) {
    execvp(command[0], command);
    std::perror("exec");
    _exit(127);
  }
  termios before{};
  tcgetattr(master, &before);
  std::ofstream log(logPath, std::ios::binary);
  const auto start = std::chrono::steady_clock::now();
  std::size_t nextSend = 0;
  double firstOutput = -1;  // when COMMAND first wrote to the terminal
  for (;;) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    while (nextSend < sends.size() && sends[nextSend].at <= elapsed) {
      writeAll(master, sends[nextSend].bytes.data(), sends[nextSend].bytes.size());
      ++nextSend;
    }
    if (closeAt >= 0 && firstOutput >= 0 && elapsed - firstOutput >= closeAt) return endAfterClose(master, child);
    pollfd fd{master, POLLIN, 0};
    const int ready = poll(&fd, 1, 20);
    if (ready > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO: the last process on the terminal has gone
      if (firstOutput < 0) firstOutput = elapsed;
      log.write(buf, n);
      log.flush();
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      // Whatever is left in the terminal.
      char buf[4096];
      for (;;) {
        pollfd f{master, POLLIN, 0};
        if (poll(&f, 1, 0) <= 0) break;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        log.write(buf, n);
      }
      if (checkTermios) {
        termios after{};
        tcgetattr(master, &after);
        if (!sameTermios(before, after)) {
          std::fprintf(stderr, "voltwing-e2e: the terminal's settings were not restored\n");
          return 125;
        }
      }
      close(master);
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

int holdWindow(int argc, char** argv) {
  if (argc < 3) fail("hold-window WIDTHxHEIGHT");
  int w = 0, h = 0;
  if (std::sscanf(argv[2], "%dx%d", &w, &h) != 2) fail("hold-window WIDTHxHEIGHT");
  Display* d = openDisplay();
  const Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(w),
                                         static_cast<unsigned>(h), 0, 0, BlackPixel(d, DefaultScreen(d)));
  XSelectInput(d, win, ExposureMask);
  XMapWindow(d, win);
  XSync(d, False);
  std::printf("0x%lx\n", win);
  std::fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
  }
}

int closeWindow(int argc, char** argv) {
  if (argc < 3) fail("close-window ID");
  Display* d = openDisplay();
  const Window win = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = win;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, win, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}

int waitX() {
  for (int i = 0; i < 200; ++i) {
    if (Display* d = XOpenDisplay(nullptr)) {
      XCloseDisplay(d);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fail("the X server did not come up");
}

// Sounding parts: runs where the wave swings above a threshold, split at
// silences of a millisecond or more; the pitch from the rising zero crossings
// between the fades.
int tones(int argc, char** argv) {
  if (argc < 3) fail("tones FILE");
  std::ifstream in(argv[2], std::ios::binary);
  std::vector<std::int16_t> s;
  std::int16_t v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) s.push_back(v);
  constexpr double rate = 48000;
  constexpr int threshold = 1500;
  constexpr std::size_t gap = 48;  // 1 ms
  std::size_t i = 0;
  int found = 0;
  while (i < s.size()) {
    while (i < s.size() && std::abs(s[i]) < threshold) ++i;
    if (i >= s.size()) break;
    const std::size_t begin = i;
    std::size_t last = i, quiet = 0;
    for (; i < s.size() && quiet < gap; ++i) {
      if (std::abs(s[i]) >= threshold) {
        last = i;
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    const std::size_t end = last + 1;
    // Rising crossings, placed between samples by linear interpolation, away
    // from the 1.5 ms fades at either end.
    std::vector<double> crossings;
    const std::size_t margin = 96;
    for (std::size_t k = begin + margin; k + 1 + margin < end; ++k) {
      if (s[k] < 0 && s[k + 1] >= 0)
        crossings.push_back(static_cast<double>(k) + static_cast<double>(-s[k]) / (s[k + 1] - s[k]));
    }
    double hz = 0;
    if (crossings.size() >= 2)
      hz = static_cast<double>(crossings.size() - 1) / ((crossings.back() - crossings.front()) / rate);
    std::printf("tone %.2f %.2f %.2f\n", static_cast<double>(begin) / rate * 1000,
                static_cast<double>(end - begin) / rate * 1000, hz);
    ++found;
  }
  if (found == 0) std::printf("silence\n");
  return 0;
}

double realtimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int listen(int argc, char** argv) {
  if (argc < 3) fail("listen FILE");
  std::ofstream out(argv[2], std::ios::binary);
  if (!out) fail(std::string("cannot write ") + argv[2]);
  constexpr int threshold = 1500;
  bool heard = false;
  std::vector<std::int16_t> buf(4096);
  std::size_t carry = 0;  // a byte of a sample split between two reads
  unsigned char odd = 0;
  for (;;) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(buf.data());
    if (carry) bytes[0] = odd;
    const ssize_t n = read(STDIN_FILENO, bytes + carry, buf.size() * 2 - carry);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const double arrived = realtimeNow();
    const std::size_t total = carry + static_cast<std::size_t>(n);
    const std::size_t samples = total / 2;
    carry = total % 2;
    if (carry) odd = bytes[total - 1];
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(samples * 2));
    if (heard) continue;
    for (std::size_t k = 0; k < samples; ++k) {
      if (std::abs(buf[k]) < threshold) continue;
      heard = true;
      std::printf("onset %.6f\n", arrived - static_cast<double>(samples - k) / 48000.0);
      std::fflush(stdout);
      break;
    }
  }
  out.flush();
  return out ? 0 : 1;
}

int soundCard(int argc, char** argv) {
  if (argc < 5) fail("sound-card FIFO FILE SECONDS [RATE]");
  // Read and write: no end of file while no writer has it open.
  const int fd = ::open(argv[2], O_RDWR);
  if (fd < 0) fail(std::string("cannot open ") + argv[2]);
  fcntl(fd, F_SETPIPE_SZ, 4096);
  std::ofstream out(argv[3], std::ios::binary);
  if (!out) fail(std::string("cannot write ") + argv[3]);
  const double seconds = std::atof(argv[4]);
  constexpr int threshold = 1500;
  const double rate = argc > 5 ? std::atof(argv[5]) : 48000;
  const auto step = static_cast<std::uint64_t>(rate / 48000);
  if (step < 1 || static_cast<double>(step) * 48000 != rate) fail("RATE: a whole multiple of 48000");
  std::vector<std::int16_t> buf(4800);
  double start = 0;
  std::uint64_t taken = 0;
  bool heard = false;
  for (;;) {
    std::uint64_t want = buf.size();
    if (start > 0) {
      const double now = realtimeNow();
      if (now - start >= seconds) break;
      const auto due = static_cast<std::uint64_t>((now - start) * rate);
      if (due <= taken) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      want = std::min<std::uint64_t>(due - taken, buf.size());
    } else {
      want = 1;  // the first sample starts the card's clock
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buf.data(), want * 2);
    if (n < 0 && errno == EINTR) continue;
    if (n < 2) continue;  // odd bytes do not come from a 16-bit writer
    if (start == 0) start = realtimeNow();
    const auto samples = static_cast<std::size_t>(n) / 2;
    for (std::size_t k = 0; k < samples; ++k)
      if ((taken + k) % step == 0) out.write(reinterpret_cast<const char*>(&buf[k]), 2);
    for (std::size_t k = 0; k < samples && !heard; ++k) {
      if (std::abs(buf[k]) < threshold) continue;
      heard = true;
      std::printf("onset %.6f\n", start + static_cast<double>(taken + k) / rate);
      std::fflush(stdout);
    }
    taken += samples;
  }
  out.flush();
  return out ? 0 : 1;
}

int watchChange(int argc, char** argv) {
  if (argc < 3) fail("watch-change SECONDS");
  const double until = realtimeNow() + std::atof(argv[2]);
  Display* d = openDisplay();
  const Window root = DefaultRootWindow(d);
  int damageEvent = 0, damageError = 0;
  if (!XDamageQueryExtension(d, &damageEvent, &damageError)) fail("the X server has no DAMAGE extension");
  XWindowAttributes a{};
  XGetWindowAttributes(d, root, &a);
  const auto w = static_cast<unsigned>(a.width), h = static_cast<unsigned>(a.height);
  // The server reports drawing anywhere on the screen as it does it, so the
  // watcher sleeps until then and the time is the report's arrival, not
  // somewhere between two grabs (on a busy machine those lie far apart).
  const Damage damage = XDamageCreate(d, root, XDamageReportNonEmpty);
  const auto grab = [&] {
    XImage* xi = XGetImage(d, root, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!xi) fail("cannot read the screen");
    const std::size_t size = static_cast<std::size_t>(xi->bytes_per_line) * xi->height;
    std::vector<char> pixels(xi->data, xi->data + size);
    XDestroyImage(xi);
    return pixels;
  };
  const auto shows = [](const std::vector<char>& pixels) {
    return std::any_of(pixels.begin(), pixels.end(), [](char c) { return c != 0; });
  };
  XDamageSubtract(d, damage, None, None);
  std::vector<char> last = grab();
  bool seen = shows(last);
  if (seen) std::printf("picture %.6f\n", realtimeNow());
  std::fflush(stdout);
  while (realtimeNow() < until) {
    if (XPending(d) == 0) {
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      const int left = static_cast<int>((until - realtimeNow()) * 1000) + 1;
      if (poll(&fd, 1, std::max(left, 1)) < 0 && errno != EINTR) fail("poll on the X connection failed");
    }
    const double arrived = realtimeNow();
    bool damaged = false;
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == damageEvent + XDamageNotify) damaged = true;
    }
    if (!damaged) continue;
    // Cleared before the grab: drawing after it is reported again.
    XDamageSubtract(d, damage, None, None);
    std::vector<char> now = grab();
    if (!seen) {
      seen = shows(now);
      if (seen) std::printf("picture %.6f\n", arrived);
    } else if (now != last) {
      std::printf("change %.6f\n", arrived);
    }
    std::fflush(stdout);
    last = std::move(now);
  }
  XDamageDestroy(d, damage);
  XCloseDisplay(d);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    fail(
        "a command: wait-x, screen-is, screen-bolt, screen-text, screen-save, screen-same, pty, "
        "hold-window, close-window, tones, listen, sound-card, watch-change");
  const std::string cmd = argv[1];
  if (cmd == "wait-x") return waitX();
  if (cmd == "screen-is") return screenIs(argc, argv);
  if (cmd == "screen-bolt") return screenBolt(argc, argv);
  if (cmd == "screen-text") return screenText(argc, argv);
  if (cmd == "screen-save") return screenSave(argc, argv);
  if (cmd == "screen-same") return screenSame(argc, argv);
  if (cmd == "pty") return ptyRun(argc, argv);
  if (cmd == "hold-window") return holdWindow(argc, argv);
  if (cmd == "close-window") return closeWindow(argc, argv);
  if (cmd == "tones") return tones(argc, argv);
  if (cmd == "listen") return listen(argc, argv);
  if (cmd == "sound-card") return soundCard(argc, argv);
  if (cmd == "watch-change") return watchChange(argc, argv);
  fail("unknown command " + cmd);
}
