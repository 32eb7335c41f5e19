#pragma once
// Shared set-up of the fuzz targets: a quiet simulated PC with fresh services
// for every input, checks that stop the run with a message, and arbitrary
// screens to draw on.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>
#include "logic/saver.hpp"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/sim_platform.hpp"
#include "services/display.hpp"
#include "services/keyboard.hpp"
#include "services/random.hpp"
#include "services/runtime.hpp"
#include "services/timer.hpp"
#include "services/tone.hpp"

namespace vw::fuzz {

// The scripts run the targets with -close_fd_mask=2, as every error report of
// the run-time goes to standard error; findings go to a copy of it taken
// before libFuzzer closes it.
inline int reportFd() {
  static const int fd = dup(2);
  return fd;
}

[[noreturn]] inline void failed(const char* file, int line, const char* condition, const char* format, ...) {
  dprintf(reportFd(), "%s:%d: check failed: %s\n", file, line, condition);
  if (format && *format) {
    va_list args;
    va_start(args, format);
    vdprintf(reportFd(), format, args);
    va_end(args);
    dprintf(reportFd(), "\n");
  }
  std::abort();
}

}  // namespace vw::fuzz

// FUZZ_CHECK(condition, printf-style context...) aborts, so that libFuzzer
// keeps the input as a crash.
#define FUZZ_CHECK(condition, ...)                                                        \
  do {                                                                                    \
    if (!(condition)) ::vw::fuzz::failed(__FILE__, __LINE__, #condition, "" __VA_ARGS__); \
  } while (0)

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vw::fuzz::reportFd();
  return 0;
}

namespace vw::fuzz {

using Surface = std::array<std::uint8_t, screenWidth * screenHeight>;

// One run of the services on a fresh simulated PC. Standard input is not the
// console, so that an error report does not wait for a key.
class Machine {
 public:
  explicit Machine(std::uint64_t endCycle = secondsToCycles(1)) : sim_(optionsFor(endCycle)) {
    FUZZ_CHECK(sim_.prepare());
    setPlatform(&sim_);
    setRunLog(&sim_);
    resetAllState();
  }
  ~Machine() {
    setPlatform(nullptr);
    setRunLog(nullptr);
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Runs `body`; the exit status of the ending it ran into, or none when it
  // returned.
  std::optional<int> run(const std::function<void()>& body) {
    try {
      body();
    } catch (const ProgramEnd& end) {
      return end.status;
    }
    return std::nullopt;
  }

  const std::vector<std::string>& reported() const { return sim_.reportedErrors(); }
  // The message of the one error report so far, "" when there was none.
  std::string onlyError() const {
    FUZZ_CHECK(reported().size() <= 1, "%zu error reports", reported().size());
    if (reported().empty()) return "";
    const std::string& line = reported().front();
    return line.substr(0, line.find(" in "));
  }
  SimPlatform& sim() { return sim_; }

 private:
  static SimOptions optionsFor(std::uint64_t endCycle) {
    SimOptions o;
    o.stdinPath = "/dev/null";
    o.endCycle = endCycle;
    return o;
  }
  SimPlatform sim_;
};

// Splits at every `separator`; an empty text is one empty piece.
inline std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = text.find(separator);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// The text before the first NUL, and the bytes after it, which give the other
// parameters of a target: seeds can then be plain text.
struct TextAndRest {
  std::string_view text;
  FuzzedDataProvider rest;
  TextAndRest(const std::uint8_t* data, std::size_t size)
      : text(reinterpret_cast<const char*>(data), std::min(size, textLength(data, size))),
        rest(data + std::min(size, text.size() + 1), size - std::min(size, text.size() + 1)) {}

 private:
  static std::size_t textLength(const std::uint8_t* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size).find('\0');
  }
};

// An error report in graphics mode prints its message from the text cursor;
// the first row of the surface that the report left alone.
inline int firstRowAfterReport() { return cellHeight * displayState().cursorRow; }

// An arbitrary picture of colours 0-15: a background, then filled and open
// rectangles, bars and noisy patches, which make walls, pockets and mazes.
inline void paintScreen(FuzzedDataProvider& in, Surface& s) {
  s.fill(in.ConsumeIntegralInRange<std::uint8_t>(0, 15));
  const int shapes = in.ConsumeIntegralInRange(0, 12);
  for (int k = 0; k < shapes && in.remaining_bytes() > 0; ++k) {
    const int kind = in.ConsumeIntegralInRange(0, 3);
    const int x0 = in.ConsumeIntegralInRange(0, screenWidth - 1);
    const int y0 = in.ConsumeIntegralInRange(0, screenHeight - 1);
    const int x1 = std::min(screenWidth - 1, x0 + in.ConsumeIntegralInRange(0, screenWidth - 1));
    const int y1 = std::min(screenHeight - 1, y0 + in.ConsumeIntegralInRange(0, screenHeight - 1));
    const auto colour = in.ConsumeIntegralInRange<std::uint8_t>(0, 15);
    const auto other = in.ConsumeIntegralInRange<std::uint8_t>(0, 15);
    const unsigned density = in.ConsumeIntegral<std::uint8_t>();
    std::uint32_t noise = in.ConsumeIntegral<std::uint32_t>() | 1u;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        std::uint8_t& p = s[static_cast<std::size_t>(y) * screenWidth + static_cast<std::size_t>(x)];
        const bool edge = x == x0 || x == x1 || y == y0 || y == y1;
        switch (kind) {
          case 0: p = colour; break;
          case 1:
            if (edge) p = colour;
            break;
          case 2:
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            if ((noise & 0xFF) < density) p = (noise & 0x100) ? colour : other;
            break;
          default:
            if ((density & 1 ? x - x0 : y - y0) % (2 + static_cast<int>(density >> 5)) == 0) p = colour;
        }
      }
    }
  }
}

}  // namespace vw::fuzz
