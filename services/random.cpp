/*
 * Runs a 24-bit linear congruential generator and turns the time of day into single-precision
 * seconds. Seeding and drawing work on one shared state, which also counts the draws between
 * placed bolts.
 */
#include "services/random.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "platform/platform.hpp"
#include "services/runtime.hpp"

namespace vw {

namespace {
RandomState state;
constexpr std::uint32_t multiplier = 0xFD43FD;
constexpr std::uint32_t increment = 0xC39EC3;
constexpr std::uint32_t mask24 = 0xFFFFFF;
}  // namespace

RandomState& randomState() { return state; }
void resetRandom() { state = RandomState{}; }

void seedRandom(double seed) {
  std::uint64_t bits;
  std::memcpy(&bits, &seed, sizeof bits);
  const auto w2 = static_cast<std::uint32_t>((bits >> 32) & 0xFFFF);
  const auto w3 = static_cast<std::uint32_t>((bits >> 48) & 0xFFFF);
  // The old low byte survives, so equal seeds repeat a sequence only from equal low bytes. Seed
  // 1.0 has w3 = 3FF0h and w2 = 0, which puts 3FF0h above that byte.
  state.randomState = (state.randomState & 0xFF) | ((w2 ^ w3) << 8);
  runLog().noteSeed(static_cast<float>(seed), state.randomState);
}

float randomUnit() {
  // Wrapping at 32 bits does no harm: the mask keeps the low 24, which a float holds exactly, so
  // the result stays below 1.
  state.randomState = (state.randomState * multiplier + increment) & mask24;
  ++state.draws;
  return static_cast<float>(state.randomState) / 16777216.0f;
}

float hundredthsToSeconds(std::uint32_t hundredths) {
  float best = static_cast<float>(hundredths / 100.0);
  // Double rounding could miss by one unit: pick the nearest of the neighbours,
  // comparing exactly (a single times 100 is exact in a double).
  auto error = [&](float f) { return std::fabs(static_cast<double>(f) * 100.0 - hundredths); };
  for (float f : {std::nextafter(best, 0.0f), std::nextafter(best, 1e9f)})
    if (error(f) < error(best)) best = f;
  return best;
}

float timeOfDaySeconds() {
  const TimeOfDay t = platform().timeOfDay();
  const auto hundredths =
      static_cast<std::uint32_t>(((t.hours * 60 + t.minutes) * 60 + t.seconds) * 100 + t.hundredths);
  return hundredthsToSeconds(hundredths);
}

void noteBoltPlaced(float x, float y) {
  // The division drops a remainder: 5 draws are noted as 2.
  runLog().noteBolt(static_cast<int>(x), static_cast<int>(y), static_cast<int>(state.draws / 2));
  state.draws = 0;
}

}  // namespace vw
