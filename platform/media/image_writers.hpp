#pragma once
// The screen as files: a PNG of one moment and an animated GIF of a whole run.
// Pixels are palette indices 0-15, 640x480 row by row; the palette is 8-bit RGB.
#include <array>
#include <cstdint>
#include <string>

namespace vw {

struct Rgb8 {
  std::uint8_t r = 0, g = 0, b = 0;
};
using Palette8 = std::array<Rgb8, 16>;

// Returns false with `error` set when the file cannot be written; no partial
// file is left under `path`.
bool writePng(const std::string& path, const std::uint8_t* pixels, int width, int height, const Palette8& palette,
              std::string& error);

class GifRecorder {
 public:
  GifRecorder();
  ~GifRecorder();  // an unfinished file is removed
  GifRecorder(const GifRecorder&) = delete;
  GifRecorder& operator=(const GifRecorder&) = delete;
  bool open(const std::string& path, int width, int height);
  // The screen as it is from `seconds` on (times nondecreasing).
  bool frame(double seconds, const std::uint8_t* pixels, const Palette8& palette);
  // The run ended at `seconds`: the last frame lasts until then.
  bool finish(double seconds);
  const std::string& error() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace vw
