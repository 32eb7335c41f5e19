// A run as an animated GIF. Each picture is written once its successor arrives,
// since the delay goes in front of the image; after the first, only the
// rectangle that changed is stored and left in place, so a long run of small
// changes stays small. Memory is two screens, however long the run.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gif_lib.h>

#include "platform/media/image_writers.hpp"
#include "platform/media/output_file.hpp"

namespace vw {
namespace {

// The delay field is 16 bits of centiseconds; a longer still is split.
constexpr long long maxDelayCs = 65535;

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
};

bool samePalette(const Palette8& a, const Palette8& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b) return false;
  }
  return true;
}

struct MapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColourMap = std::unique_ptr<ColorMapObject, MapDeleter>;

ColourMap makeMap(const Palette8& palette) {
  GifColorType colours[16];
  for (std::size_t i = 0; i < 16; ++i) {
    colours[i].Red = palette[i].r;
    colours[i].Green = palette[i].g;
    colours[i].Blue = palette[i].b;
  }
  return ColourMap(GifMakeMapObject(16, colours));
}

bool validIndices(const std::uint8_t* pixels, std::size_t count) {
  // Eight at a time: this runs for every changed frame.
  std::uint64_t all = 0;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, pixels + i, 8);
    all |= eight;
  }
  for (; i < count; ++i) all |= pixels[i];
  return (all & 0xF0F0F0F0F0F0F0F0ull) == 0;
}

// Times go through whole centiseconds from zero, so each delay is the
// difference of two rounded instants and rounding never accumulates.
long long toCentiseconds(double seconds) { return std::llround(seconds * 100.0); }

std::string gifMessage(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "GIF error " + std::to_string(code);
}

std::string secondsText(double seconds) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6f s", seconds);
  return text;
}

}  // namespace

struct GifRecorder::Impl {
  enum class State { closed, open, failed };

  State state = State::closed;
  OutputFile out;
  GifFileType* gif = nullptr;
  int writeErrno = 0;
  std::string error;
  std::size_t width = 0, height = 0;
  bool screenWritten = false;
  Palette8 globalPalette{};
  double lastSeconds = 0;

  // The picture waiting for its delay, and since when it is on screen.
  bool havePending = false;
  std::vector<std::uint8_t> pending;
  Palette8 pendingPalette{};
  long long pendingStartCs = 0;

  // What a viewer has on screen after the images written so far.
  bool haveShown = false;
  std::vector<std::uint8_t> shown;
  Palette8 shownPalette{};

  // EGifPutLine masks its input in place, so rows go through a copy.
  std::vector<GifPixelType> row;

  static int write(GifFileType* file, const GifByteType* data, int length) {
    auto* self = static_cast<Impl*>(file->UserData);
    if (self->writeErrno != 0 || length <= 0) return self->writeErrno != 0 ? 0 : length;
    errno = 0;
    std::size_t done = std::fwrite(data, 1, static_cast<std::size_t>(length), self->out.stream());
    if (done != static_cast<std::size_t>(length)) self->writeErrno = errno != 0 ? errno : EIO;
    return static_cast<int>(done);
  }

  void release() {
    if (gif) {
      EGifCloseFile(gif, nullptr);
      gif = nullptr;
    }
    out.abandon();
  }

  bool fail(const std::string& why) {
    error = out.path() + ": " + why;
    release();
    state = State::failed;
    return false;
  }

  // giflib ignores the result of most of its writes; our writer keeps errno.
  bool check(int result) {
    if (writeErrno != 0) return fail(std::strerror(writeErrno));
    if (result == GIF_ERROR) return fail(gifMessage(gif->Error));
    return true;
  }

  bool usable() {
    if (state == State::open) return true;
    if (state == State::closed) error = "no GIF is open";
    return false;
  }

  bool acceptTime(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9) {
      return fail("time " + secondsText(seconds) + " is out of range");
    }
    if (screenWritten && seconds < lastSeconds) {
      return fail("time " + secondsText(seconds) + " comes before " + secondsText(lastSeconds));
    }
    lastSeconds = seconds;
    return true;
  }

  bool writeScreen(const Palette8& palette) {
    globalPalette = palette;
    ColourMap map = makeMap(palette);
    if (!map) return fail("out of memory");
    EGifSetGifVersion(gif, true);
    if (!check(EGifPutScreenDesc(gif, static_cast<int>(width), static_cast<int>(height), 8, 0, map.get()))) {
      return false;
    }
    // Loop forever.
    static const GifByteType appName[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop[] = {1, 0, 0};
    if (!check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE)) ||
        !check(EGifPutExtensionBlock(gif, sizeof appName, appName)) ||
        !check(EGifPutExtensionBlock(gif, sizeof loop, loop)) || !check(EGifPutExtensionTrailer(gif))) {
      return false;
    }
    screenWritten = true;
    return true;
  }

  Rect changedRect() const {
    const std::uint8_t* a = shown.data();
    const std::uint8_t* b = pending.data();
    std::size_t top = 0;
    while (top < height && std::memcmp(a + top * width, b + top * width, width) == 0) ++top;
    if (top == height) return {};
    std::size_t bottom = height - 1;
    while (std::memcmp(a + bottom * width, b + bottom * width, width) == 0) --bottom;
    std::size_t left = width, right = 0;
    for (std::size_t y = top; y <= bottom; ++y) {
      const std::uint8_t* ra = a + y * width;
      const std::uint8_t* rb = b + y * width;
      for (std::size_t x = 0; x < left; ++x) {
        if (ra[x] != rb[x]) {
          left = x;
          break;
        }
      }
      for (std::size_t x = width; x > right + 1; --x) {
        if (ra[x - 1] != rb[x - 1]) {
          right = x - 1;
          break;
        }
      }
    }
    if (left == width) return {};  // the rows differ nowhere: cannot happen, but be safe
    right = std::max(right, left);
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left + 1),
            static_cast<int>(bottom - top + 1)};
  }

  bool putImage(const Rect& rect, const std::vector<std::uint8_t>& picture, const Palette8& palette,
                long long delayCs) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = static_cast<int>(delayCs);
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    std::size_t length = EGifGCBToExtension(&control, extension);
    if (!check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension))) {
      return false;
    }
    ColourMap local;
    if (!samePalette(palette, globalPalette)) {
      local = makeMap(palette);
      if (!local) return fail("out of memory");
    }
    // giflib drops the previous image's local map without freeing it when the
    // next image has none; free it here (this is harmless where that is fixed).
    if (!local && gif->Image.ColorMap) {
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
    if (!check(EGifPutImageDesc(gif, rect.left, rect.top, rect.width, rect.height, false, local.get()))) {
      return false;
    }
    for (int y = rect.top; y < rect.top + rect.height; ++y) {
      const std::uint8_t* from =
          picture.data() + static_cast<std::size_t>(y) * width + static_cast<std::size_t>(rect.left);
      std::copy(from, from + rect.width, row.begin());
      if (!check(EGifPutLine(gif, row.data(), rect.width))) return false;
    }
    return true;
  }

  // Writes the pending picture, shown for delayCs (> 0), and makes it the shown one.
  bool writePending(long long delayCs) {
    Rect rect;
    if (!haveShown || !samePalette(pendingPalette, shownPalette)) {
      // A new palette recolours the whole screen.
      rect = {0, 0, static_cast<int>(width), static_cast<int>(height)};
    } else {
      rect = changedRect();
      // Nothing changed (a picture came back within one centisecond): the
      // delay still has to be shown, with one pixel redrawn as it is.
      if (rect.width == 0) rect = {0, 0, 1, 1};
    }
    long long part = std::min(delayCs, maxDelayCs);
    if (!putImage(rect, pending, pendingPalette, part)) return false;
    delayCs -= part;
    std::swap(shown, pending);
    shownPalette = pendingPalette;
    haveShown = true;
    havePending = false;
    while (delayCs > 0) {
      part = std::min(delayCs, maxDelayCs);
      if (!putImage({0, 0, 1, 1}, shown, shownPalette, part)) return false;
      delayCs -= part;
    }
    return true;
  }
};

GifRecorder::GifRecorder() : impl_(new Impl) {}

GifRecorder::~GifRecorder() {
  impl_->release();
  delete impl_;
}

bool GifRecorder::open(const std::string& path, int width, int height) {
  Impl& d = *impl_;
  d.release();
  d.state = Impl::State::failed;
  d.error.clear();
  d.writeErrno = 0;
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
    d.error = path + ": a GIF cannot be " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  if (!d.out.open(path)) {
    d.error = d.out.error();
    return false;
  }
  int code = 0;
  d.gif = EGifOpen(&d, Impl::write, &code);
  if (!d.gif) return d.fail(gifMessage(code));
  d.width = static_cast<std::size_t>(width);
  d.height = static_cast<std::size_t>(height);
  d.pending.assign(d.width * d.height, 0);
  d.shown.assign(d.width * d.height, 0);
  d.row.assign(d.width, 0);
  d.screenWritten = false;
  d.havePending = false;
  d.haveShown = false;
  d.lastSeconds = 0;
  d.state = Impl::State::open;
  return true;
}

bool GifRecorder::frame(double seconds, const std::uint8_t* pixels, const Palette8& palette) {
  Impl& d = *impl_;
  if (!d.usable()) return false;
  if (!pixels) return d.fail("no picture given");
  if (!d.acceptTime(seconds)) return false;
  std::size_t count = d.width * d.height;
  if (d.havePending && std::memcmp(d.pending.data(), pixels, count) == 0 && samePalette(d.pendingPalette, palette)) {
    return true;  // no change: the pending picture simply lasts longer
  }
  if (!validIndices(pixels, count)) {
    return d.fail("a pixel has a colour beyond the 16 of the palette");
  }
  if (!d.screenWritten && !d.writeScreen(palette)) return false;

  long long startCs = toCentiseconds(seconds);
  if (d.havePending) {
    // Replaced within the same centisecond, the earlier picture is never seen:
    // the later one takes its place and its start.
    long long delayCs = startCs - d.pendingStartCs;
    if (delayCs > 0 && !d.writePending(delayCs)) return false;
  }
  std::memcpy(d.pending.data(), pixels, count);
  d.pendingPalette = palette;
  d.pendingStartCs = startCs;
  d.havePending = true;
  return true;
}

bool GifRecorder::finish(double seconds) {
  Impl& d = *impl_;
  if (!d.usable()) return false;
  if (!d.havePending) return d.fail("no picture was recorded");
  if (!d.acceptTime(seconds)) return false;
  if (!d.writePending(std::max(1LL, toCentiseconds(seconds) - d.pendingStartCs))) return false;
  int code = 0;
  int result = EGifCloseFile(d.gif, &code);
  d.gif = nullptr;
  if (d.writeErrno != 0) return d.fail(std::strerror(d.writeErrno));
  if (result == GIF_ERROR) return d.fail(gifMessage(code));
  if (!d.out.commit()) {
    d.error = d.out.error();
    d.state = Impl::State::failed;
    return false;
  }
  d.state = Impl::State::closed;
  d.pending = {};
  d.shown = {};
  d.row = {};
  return true;
}

const std::string& GifRecorder::error() const { return impl_->error; }

}  // namespace vw
