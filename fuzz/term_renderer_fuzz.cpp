// The terminal renderer on any picture, palette, terminal size, glyph set and
// colour depth: it writes only what a terminal of that size takes (cursor
// moves, colours and characters, nothing where line wrap would be needed); a
// frame drawn over an earlier picture, after a resize too, looks the same as
// that frame drawn on a fresh terminal; and a picture shown again writes
// nothing.
//
// Input: the terminal and the first picture (shapes, then text), then the
// changes of the second picture.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "platform/terminal/term_renderer.hpp"
#include "tests/term_screen.hpp"

namespace {

using namespace vw;
using terminal::TermRenderer;
using terminal::emulated::Screen;

struct Settings {
  int columns = 80, rows = 24;
  terminal::GlyphSet glyphs = terminal::GlyphSet::quadrants;
  terminal::ColourDepth depth = terminal::ColourDepth::xterm256;
};

Settings takeSettings(FuzzedDataProvider& in) {
  Settings s;
  s.columns = in.ConsumeIntegralInRange(1, 240);
  s.rows = in.ConsumeIntegralInRange(1, 80);
  s.glyphs = static_cast<terminal::GlyphSet>(in.ConsumeIntegralInRange(0, 2));
  s.depth = static_cast<terminal::ColourDepth>(in.ConsumeIntegralInRange(0, 2));
  return s;
}

void configure(TermRenderer& r, const Settings& s) {
  r.setGlyphs(s.glyphs);
  r.setColourDepth(s.depth);
  r.setSize(s.columns, s.rows);
}

// Characters in the font's glyphs, as the display service prints them.
void putText(FuzzedDataProvider& in, DisplayState& d) {
  const int lines = in.ConsumeIntegralInRange(0, 4);
  for (int k = 0; k < lines; ++k) {
    const int row = in.ConsumeIntegralInRange(0, textRows - 1);
    int column = in.ConsumeIntegralInRange(0, textColumns - 1);
    const auto colour = in.ConsumeIntegralInRange<std::uint8_t>(1, 15);
    for (char c : in.ConsumeRandomLengthString(24)) {
      if (column >= textColumns) break;
      const std::uint8_t* g = glyphOf(static_cast<unsigned char>(33 + static_cast<unsigned char>(c) % 94));
      for (int y = 0; y < cellHeight; ++y)
        for (int x = 0; x < cellWidth; ++x)
          d.surface[static_cast<std::size_t>((row * cellHeight + y) * screenWidth + column * cellWidth + x)] =
              (g[y] & (0x80 >> x)) ? colour : 0;
      ++column;
    }
  }
}

void checkClean(const Screen& screen, const char* what) {
  FUZZ_CHECK(screen.errors().empty(), "%s: %s", what, screen.errors().front().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Settings first = takeSettings(in);
  resetDisplay();
  auto shown = std::make_unique<DisplayState>();
  shown->palette = displayState().palette;
  if (in.ConsumeBool()) {
    for (Rgb6& c : shown->palette) {
      c.r = in.ConsumeIntegralInRange<std::uint8_t>(0, 63);
      c.g = in.ConsumeIntegralInRange<std::uint8_t>(0, 63);
      c.b = in.ConsumeIntegralInRange<std::uint8_t>(0, 63);
    }
  }
  fuzz::paintScreen(in, shown->surface);
  putText(in, *shown);
  shown->generation = 1;

  TermRenderer renderer;
  configure(renderer, first);
  auto screen = std::make_unique<Screen>(first.columns, first.rows);
  screen->apply(std::string(TermRenderer::enterSequence()));
  screen->apply(renderer.frame(*shown));
  checkClean(*screen, "the first frame");

  // The second picture: some of it painted over, its text, maybe another
  // palette entry, maybe another terminal size.
  auto next = std::make_unique<DisplayState>(*shown);
  const int patches = in.ConsumeIntegralInRange(0, 6);
  for (int k = 0; k < patches; ++k) {
    const int x0 = in.ConsumeIntegralInRange(0, screenWidth - 1), y0 = in.ConsumeIntegralInRange(0, screenHeight - 1);
    const int x1 = std::min(screenWidth - 1, x0 + in.ConsumeIntegralInRange(0, 200));
    const int y1 = std::min(screenHeight - 1, y0 + in.ConsumeIntegralInRange(0, 200));
    const auto colour = in.ConsumeIntegralInRange<std::uint8_t>(0, 15);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) next->surface[static_cast<std::size_t>(y * screenWidth + x)] = colour;
  }
  putText(in, *next);
  if (in.ConsumeBool()) next->palette[in.ConsumeIntegralInRange(0, 15)].g ^= 0x20;
  next->generation = 2;
  Settings second = first;
  if (in.ConsumeBool()) {
    const Settings resized = takeSettings(in);
    second.columns = resized.columns;
    second.rows = resized.rows;
    renderer.setSize(second.columns, second.rows);
    // A resized terminal shows what it likes: only the frame counts.
    screen = std::make_unique<Screen>(second.columns, second.rows);
  }
  screen->apply(renderer.frame(*next));
  checkClean(*screen, "the second frame");

  TermRenderer fresh;
  configure(fresh, second);
  Screen direct(second.columns, second.rows);
  direct.apply(std::string(TermRenderer::enterSequence()));
  direct.apply(fresh.frame(*next));
  checkClean(direct, "the frame on a fresh terminal");
  std::string difference;
  FUZZ_CHECK(screen->looksLike(direct, difference), "%dx%d to %dx%d, glyphs %d, depth %d: %s", first.columns,
             first.rows, second.columns, second.rows, static_cast<int>(second.glyphs), static_cast<int>(second.depth),
             difference.c_str());

  const std::string again = renderer.frame(*next);
  FUZZ_CHECK(again.empty(), "%zu bytes for a picture already shown", again.size());
  return 0;
}
