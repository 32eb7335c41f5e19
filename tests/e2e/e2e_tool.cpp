// voltwing-e2e: what the end-to-end tests of the real saver need beside the
// shell: looking at the X screen, running a program on a terminal of its own,
// a window to hand over as a screen-saver daemon does, and SDL's disk audio.
//
//   wait-x                          until $DISPLAY accepts a connection
//   screen-is PNG [--window ID]     the screen shows exactly the 640x480 picture
//                                   of PNG where the saver places it, black around
//   screen-bolt PNG                 the screen shows one bolt and nothing else,
//                                   shaped as the home bolt of the splash PNG
//   screen-text ROW COL TEXT        the cells from ROW, COL show TEXT in yellow
//   screen-save FILE                the picture now on the screen (PPM)
//   screen-same FILE                the picture on the screen is FILE's
//   pty [--send SECONDS:HEX]... [--termios] LOG -- COMMAND...
//                                   COMMAND on a new terminal, its output in LOG,
//                                   HEX bytes typed at SECONDS; with --termios the
//                                   terminal's settings must be as they were; exits
//                                   with COMMAND's status
//   hold-window WIDTHxHEIGHT        a mapped window; prints its id, lives on
//   close-window ID                 asks the window to close (WM_DELETE_WINDOW)
//   tones FILE                      the sounding parts of raw 16-bit mono 48 kHz
//                                   audio: "tone START_MS LENGTH_MS HZ"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/layout.hpp"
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

std::string describe(Rgb c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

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
  XImage* xi = XGetImage(d, window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                         ZPixmap);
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

Image readPng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) fail(path + ": " + png.message);
  png.format = PNG_FORMAT_RGB;
  Image img;
  img.width = static_cast<int>(png.width);
  img.height = static_cast<int>(png.height);
  img.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
  if (!png_image_finish_read(&png, nullptr, img.pixels.data(), 0, nullptr)) fail(path + ": " + png.message);
  if (img.width != screenWidth || img.height != screenHeight) fail(path + ": not 640x480");
  return img;
}

// A picture reduced by whole blocks, each pixel the rounded mean of its block.
Image reduce(const Image& full, int r) {
  if (r == 1) return full;
  Image out;
  out.width = full.width / r;
  out.height = full.height / r;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  const unsigned area = static_cast<unsigned>(r * r);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      unsigned sr = 0, sg = 0, sb = 0;
      for (int dy = 0; dy < r; ++dy) {
        for (int dx = 0; dx < r; ++dx) {
          const Rgb c = full.at(x * r + dx, y * r + dy);
          sr += c.r;
          sg += c.g;
          sb += c.b;
        }
      }
      out.pixels[static_cast<std::size_t>(y) * out.width + x] = {static_cast<std::uint8_t>((sr + area / 2) / area),
                                                                  static_cast<std::uint8_t>((sg + area / 2) / area),
                                                                  static_cast<std::uint8_t>((sb + area / 2) / area)};
    }
  }
  return out;
}

// The picture as the saver shows it in a window of this size: each of its
// pixels must be a uniform square of the window's pixels, everything around it
// black. Returns the picture at its own size (reduced, in a small window).
Image picture(const Image& screen, int* reductionOut = nullptr) {
  const vw::window::Layout l = vw::window::layoutFor(screen.width, screen.height);
  const int s = l.scale;
  Image out;
  out.width = l.width / s;
  out.height = l.height / s;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      const bool inside = x >= l.x && x < l.x + l.width && y >= l.y && y < l.y + l.height;
      const Rgb c = screen.at(x, y);
      if (!inside) {
        if (!(c == black)) fail("not black outside the picture at " + std::to_string(x) + "," + std::to_string(y));
        continue;
      }
      const int px = (x - l.x) / s, py = (y - l.y) / s;
      Rgb& o = out.pixels[static_cast<std::size_t>(py) * out.width + px];
      const bool first = (x - l.x) % s == 0 && (y - l.y) % s == 0;
      if (first) {
        o = c;
      } else if (!(o == c)) {
        fail("picture pixel " + std::to_string(px) + "," + std::to_string(py) + " is not a uniform " +
             std::to_string(s) + "x" + std::to_string(s) + " square");
      }
    }
  }
  if (reductionOut) *reductionOut = l.reduction;
  std::printf("layout: %dx%d window, picture %dx%d at %d,%d, scale %d, reduction %d\n", screen.width, screen.height,
              l.width, l.height, l.x, l.y, l.scale, l.reduction);
  return out;
}

Window windowArg(int argc, char** argv, int from) {
  for (int i = from; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--window") == 0) return static_cast<Window>(std::strtoul(argv[i + 1], nullptr, 0));
  }
  return 0;
}

int screenIs(int argc, char** argv) {
  if (argc < 3) fail("screen-is PNG [--window ID]");
  const Image want = readPng(argv[2]);
  int reduction = 1;
  const Image shown = picture(grab(windowArg(argc, argv, 3)), &reduction);
  const Image expected = reduce(want, reduction);
  int wrong = 0;
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      if (shown.at(x, y) == expected.at(x, y)) continue;
      if (wrong++ < 5)
        std::fprintf(stderr, "at %d,%d: %s, expected %s\n", x, y, describe(shown.at(x, y)).c_str(),
                     describe(expected.at(x, y)).c_str());
    }
  }
  if (wrong) fail(std::to_string(wrong) + " pixels differ from " + std::string(argv[2]));
  std::printf("the screen shows %s\n", argv[2]);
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
  const Image shown = picture(grab(0));
  if (shown.width != screenWidth) fail("the picture is reduced");
  int sx = screenWidth, sy = screenHeight, count = 0;
  for (int y = 0; y < screenHeight; ++y) {
    for (int x = 0; x < screenWidth; ++x) {
      const Rgb c = shown.at(x, y);
      if (c == black) continue;
      if (!(c == yellow)) fail("a pixel that is neither black nor yellow at " + std::to_string(x) + "," + std::to_string(y));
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
    if (!(shown.at(px, py) == yellow)) fail("the bolt lacks its pixel at " + std::to_string(px) + "," + std::to_string(py));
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
  const Image shown = picture(grab(0));
  if (shown.width != screenWidth) fail("the picture is reduced");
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
  const Image shown = picture(grab(0));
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
  const Image shown = picture(grab(0));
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

int ptyRun(int argc, char** argv) {
  struct Send {
    double at;
    std::string bytes;
  };
  std::vector<Send> sends;
  bool checkTermios = false;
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
    } else {
      break;
    }
  }
  if (i + 2 >= argc || std::strcmp(argv[i + 1], "--") != 0) fail("pty [options] LOG -- COMMAND...");
  const std::string logPath = argv[i];
  char** command = argv + i + 2;

  int master = -1;
  winsize size{30, 80, 0, 0};
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) fail("forkpty failed");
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
  for (;;) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    while (nextSend < sends.size() && sends[nextSend].at <= elapsed) {
      writeAll(master, sends[nextSend].bytes.data(), sends[nextSend].bytes.size());
      ++nextSend;
    }
    pollfd fd{master, POLLIN, 0};
    const int ready = poll(&fd, 1, 20);
    if (ready > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO: the last process on the terminal has gone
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("a command: wait-x, screen-is, screen-bolt, screen-text, screen-save, screen-same, pty, "
                     "hold-window, close-window, tones");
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
  fail("unknown command " + cmd);
}
