// What recording costs: an hour of one glyph a second, a frame that changed
// nothing (the recorder may be handed every tick), and one snapshot.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/image_writers.hpp"

namespace {

namespace fs = std::filesystem;

// Times the image writers on a synthetic 640 by 480 picture of 16 colours, writing to the system's
// temporary directory. The picture, its palette and the glyphs are computed from fixed formulas,
// so every run encodes the same data. The two benchmarks that finish a file report its size as a
// counter and then delete it.
constexpr int width = 640;
constexpr int height = 480;

vw::Palette8 palette() {
  vw::Palette8 p;
  for (int i = 0; i < 16; ++i) {
    // Sixteen levels spread over the whole byte: 0 gives 0 and 15 gives 255, with green running
    // the opposite way.
    auto v = static_cast<std::uint8_t>(i * 17);
    p[static_cast<std::size_t>(i)] = {v, static_cast<std::uint8_t>(255 - v), v};
  }
  return p;
}

std::vector<std::uint8_t> screen() {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // Blocks of 8 by 16 pixels, each one colour above its left and upper neighbour, wrapping after
    // 15: pixel (17, 33) gets 2 + 2 = 4.
    pixels[i] = static_cast<std::uint8_t>((i % width / 8 + i / width / 16) % 16);
  }
  return pixels;
}

void drawGlyph(std::vector<std::uint8_t>& pixels, int cell, std::uint8_t colour) {
  int left = cell % 80 * 8, top = cell / 80 * 16;
  for (int y = top; y < top + 16; ++y) {
    // Even rows are filled solid and odd rows take every second pixel. The cell must be below 2400
    // to stay inside the picture.
    for (int x = left; x < left + 8; x += 1 + (y & 1)) {
      pixels[static_cast<std::size_t>(y) * width + x] = colour;
    }
  }
}

std::string scratchFile(const char* name) {
  return (fs::temp_directory_path() / (std::string("vw-bench-") + name)).string();
}

void gifHourOfGlyphs(benchmark::State& state) {
  const std::string path = scratchFile("hour.gif");
  const vw::Palette8 colours = palette();
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> pixels = screen();
    vw::GifRecorder gif;
    if (!gif.open(path, width, height)) state.SkipWithError(gif.error().c_str());
    for (int s = 0; s < 3600; ++s) {
      // 37 shares no factor with 2400, so the first 2400 glyphs fall on different cells: second 65
      // gives 2405, which wraps to cell 5.
      drawGlyph(pixels, (s * 37) % 2400, static_cast<std::uint8_t>(s % 16));
      gif.frame(s, pixels.data(), colours);
    }
    if (!gif.finish(3600)) state.SkipWithError(gif.error().c_str());
    // The size is read after finish has completed the file.
    bytes = fs::file_size(path);
  }
  state.counters["fileBytes"] = static_cast<double>(bytes);
  fs::remove(path);
}
BENCHMARK(gifHourOfGlyphs)->Unit(benchmark::kMillisecond);

void gifUnchangedFrame(benchmark::State& state) {
  const std::string path = scratchFile("still.gif");
  const vw::Palette8 colours = palette();
  const std::vector<std::uint8_t> pixels = screen();
  vw::GifRecorder gif;
  if (!gif.open(path, width, height)) state.SkipWithError(gif.error().c_str());
  double t = 0;
  for (auto _ : state) {
    gif.frame(t, pixels.data(), colours);
    // Time keeps advancing across iterations, so each frame comes later than the one before, at 70
    // a second.
    t += 1.0 / 70;
  }
  // Destroyed unfinished: nothing is left behind.
}
BENCHMARK(gifUnchangedFrame);

void pngSnapshot(benchmark::State& state) {
  const std::string path = scratchFile("shot.png");
  const std::vector<std::uint8_t> pixels = screen();
  const vw::Palette8 colours = palette();
  std::string error;
  for (auto _ : state) {
    if (!vw::writePng(path, pixels.data(), width, height, colours, error)) {
      state.SkipWithError(error.c_str());
    }
  }
  state.counters["fileBytes"] = static_cast<double>(fs::file_size(path));
  fs::remove(path);
}
BENCHMARK(pngSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
