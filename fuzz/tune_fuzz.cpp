// The music-command reader of the tone service: any text either plays, or
// ends the run with "Illegal function call", or is cut short by the end of the
// recording while it waits for the speaker; nothing else.
//
// Input: up to four tunes separated by '|', played one after the other (the
// music state carries over), then optionally a NUL and a byte for the length
// of the recording.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "services/tone.hpp"

namespace {

using namespace vw;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the music language accepts the whole text: L with 1-64; a note
// letter, then "#", "+" or "-" (but no B#, E#, C- or F-), a length of 0-64 and
// any dots; blanks between all of them.
bool acceptable(std::string_view t) {
  std::size_t i = 0;
  auto blanks = [&] {
    while (i < t.size() && isBlank(t[i])) ++i;
  };
  auto number = [&](long& value) {
    const std::size_t start = i;
    value = 0;
    while (i < t.size() && isDigit(t[i])) value = std::min(value * 10 + (t[i++] - '0'), 1'000'000L);
    return i > start;
  };
  for (;;) {
    blanks();
    if (i >= t.size()) return true;
    char c = t[i++];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    long n = 0;
    if (c == 'L') {
      blanks();
      if (!number(n) || n < 1 || n > 64) return false;
    } else if (c >= 'A' && c <= 'G') {
      blanks();
      if (i < t.size() && (t[i] == '#' || t[i] == '+' || t[i] == '-')) {
        const bool sharp = t[i++] != '-';
        if (sharp && (c == 'B' || c == 'E')) return false;
        if (!sharp && (c == 'C' || c == 'F')) return false;
      }
      blanks();
      if (number(n) && n > 64) return false;
      for (blanks(); i < t.size() && t[i] == '.'; blanks()) ++i;
    } else {
      return false;
    }
  }
}

void checkQueue() {
  const ToneState& s = toneState();
  FUZZ_CHECK(s.count <= toneQueueSize && s.head < toneQueueSize, "count %zu head %zu", s.count, s.head);
  const int notStarted = s.notStarted.load();
  FUZZ_CHECK(notStarted >= 0 && static_cast<std::size_t>(notStarted) <= s.count, "%d of %zu", notStarted, s.count);
  FUZZ_CHECK(s.ticksLeft.load() >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vw::fuzz::TextAndRest input(data, size);
  // Two seconds, time for the opening tune to end, unless the input asks for
  // fewer tone ticks; every wait ends with the recording.
  std::uint64_t endCycle = secondsToCycles(2.0);
  if (input.rest.remaining_bytes() > 0)
    endCycle = (1u + input.rest.ConsumeIntegral<std::uint8_t>()) * 4ull * toneTickCycles;
  auto tunes = vw::fuzz::split(input.text, '|');
  if (tunes.size() > 4) tunes.resize(4);

  vw::fuzz::Machine machine(endCycle);
  std::size_t played = 0;
  const auto status = machine.run([&] {
    for (std::string_view tune : tunes) {
      playTune(tune);
      ++played;
      checkQueue();
      // The foreground wait returns only when at most the last part is left.
      FUZZ_CHECK(toneState().notStarted.load() <= 1 && toneState().ticksLeft.load() <= 1, "after tune %zu", played);
    }
  });

  const std::string error = machine.onlyError();
  checkQueue();
  if (!status) {
    FUZZ_CHECK(error.empty());
    FUZZ_CHECK(played == tunes.size());
    for (std::string_view tune : tunes) FUZZ_CHECK(acceptable(tune));
    return 0;
  }
  FUZZ_CHECK(played < tunes.size());
  for (std::size_t k = 0; k < played; ++k) FUZZ_CHECK(acceptable(tunes[k]), "tune %zu", k);
  if (*status == 1) {
    FUZZ_CHECK(error == "Illegal function call", "tune %zu: '%s'", played, error.c_str());
    FUZZ_CHECK(!acceptable(tunes[played]), "tune %zu", played);
  } else {
    // The recording ended while the tune waited for room or for its end.
    FUZZ_CHECK(*status == 0 && error.empty(), "status %d, '%s'", *status, error.c_str());
    FUZZ_CHECK(runtimeState().reason == EndReason::timeLimit);
    FUZZ_CHECK(machine.sim().now() >= endCycle);
  }
  // Every ending stops the speaker and empties the queue.
  const ToneState& s = toneState();
  FUZZ_CHECK(!s.running.load() && s.count == 0 && s.notStarted.load() == 0 && s.ticksLeft.load() == 0);
  return 0;
}
