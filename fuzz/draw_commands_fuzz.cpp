// The drawing-command reader on an arbitrary screen in mode 12: any text
// draws, or ends the run with "Illegal function call" (a bad command) or
// "Overflow" (a pen beyond 16 bits), exactly where the language says; the pen
// ends where the moves take it, and no pixel takes a colour that nothing drew.
//
// Input: the commands, then optionally a NUL and bytes for the pen, the
// foreground colour and the picture.
#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "services/graphics.hpp"

namespace {

using namespace vw;

// Fills cost a whole screen each; beyond a few they add time and nothing new.
constexpr int maxFills = 8;

struct Expected {
  int error = 0;
  long penX = 0, penY = 0;
  std::bitset<16> colours;  // the paints of the fills that ran
};

// The language as documented: blanks skipped, either case; B; D, U, L, R with
// a number of up to 32767; P with paint, comma and border, both up to 15.
Expected expect(std::string_view t, long penX, long penY) {
  Expected e{0, penX, penY, {}};
  std::size_t i = 0;
  auto blanks = [&] {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  };
  auto number = [&](long& value) {
    blanks();
    if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
    value = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      value = value * 10 + (t[i++] - '0');
      if (value > 32767) return false;
    }
    return true;
  };
  for (;;) {
    blanks();
    if (i >= t.size()) return e;
    char c = t[i++];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    long n = 0, m = 0;
    switch (c) {
      case 'B': break;
      case 'D':
      case 'U':
      case 'L':
      case 'R': {
        if (!number(n)) return {illegalFunctionCall, e.penX, e.penY, e.colours};
        const long x = e.penX + (c == 'R' ? n : c == 'L' ? -n : 0);
        const long y = e.penY + (c == 'D' ? n : c == 'U' ? -n : 0);
        if (x < -32768 || x > 32767 || y < -32768 || y > 32767) return {overflowError, e.penX, e.penY, e.colours};
        e.penX = x;
        e.penY = y;
        break;
      }
      case 'P':
        if (!number(n)) return {illegalFunctionCall, e.penX, e.penY, e.colours};
        blanks();
        if (i >= t.size() || t[i] != ',') return {illegalFunctionCall, e.penX, e.penY, e.colours};
        ++i;
        if (!number(m) || n > 15 || m > 15) return {illegalFunctionCall, e.penX, e.penY, e.colours};
        e.colours.set(static_cast<std::size_t>(n));
        break;
      default: return {illegalFunctionCall, e.penX, e.penY, e.colours};
    }
  }
}

int coordinate(FuzzedDataProvider& in, int onScreenLimit) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeIntegralInRange(-32768, 32767);
    case 1: return in.ConsumeIntegralInRange(-20, onScreenLimit + 20);
    default: return in.ConsumeIntegralInRange(0, onScreenLimit - 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vw::fuzz::TextAndRest input(data, size);
  std::string_view commands = input.text;
  for (std::size_t i = 0, fills = 0; i < commands.size(); ++i) {
    if ((commands[i] == 'P' || commands[i] == 'p') && ++fills > maxFills) commands = commands.substr(0, i);
  }
  FuzzedDataProvider& in = input.rest;
  const bool hasParameters = in.remaining_bytes() > 0;
  const int penX = hasParameters ? coordinate(in, screenWidth) : screenWidth / 2;
  const int penY = hasParameters ? coordinate(in, screenHeight) : screenHeight / 2;
  const int foreground = hasParameters ? in.ConsumeIntegralInRange(0, 15) : 14;

  vw::fuzz::Machine machine;
  setScreenMode(12);
  setForeground(foreground);
  DisplayState& d = displayState();
  vw::fuzz::paintScreen(in, d.surface);
  d.penX = penX;
  d.penY = penY;
  const vw::fuzz::Surface before = d.surface;
  const auto palette = d.palette;
  const auto generation = d.generation;

  const auto status = machine.run([&] { runDrawCommands(commands); });
  const std::string error = machine.onlyError();
  const Expected e = expect(commands, penX, penY);

  // A failed command leaves the pen where the last good move took it.
  FUZZ_CHECK(d.penX == e.penX && d.penY == e.penY, "pen %d,%d, expected %ld,%ld", d.penX, d.penY, e.penX, e.penY);
  if (e.error == 0) {
    FUZZ_CHECK(!status && error.empty(), "'%s'", error.c_str());
    FUZZ_CHECK(d.graphics && d.foreground == foreground && d.cursorRow == 1 && d.cursorColumn == 1);
  } else {
    FUZZ_CHECK(status == 1, "no ending, expected '%s'", std::string(errorMessage(e.error)).c_str());
    FUZZ_CHECK(error == errorMessage(e.error), "'%s', expected '%s'", error.c_str(),
               std::string(errorMessage(e.error)).c_str());
  }
  // The state next to the surface is untouched, and a picture that changed
  // says so.
  FUZZ_CHECK(std::equal(palette.begin(), palette.end(), d.palette.begin(),
                        [](Rgb6 a, Rgb6 b) { return a.r == b.r && a.g == b.g && a.b == b.b; }));
  const std::size_t firstChecked = status ? static_cast<std::size_t>(vw::fuzz::firstRowAfterReport()) * screenWidth : 0;
  for (std::size_t i = firstChecked; i < before.size(); ++i) {
    if (d.surface[i] == before[i]) continue;
    const int c = d.surface[i];
    FUZZ_CHECK(c == foreground || (c < 16 && e.colours.test(static_cast<std::size_t>(c))), "pixel %zu,%zu became %d",
               i % screenWidth, i / screenWidth, c);
    FUZZ_CHECK(d.generation != generation);
  }
  return 0;
}
