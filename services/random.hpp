#pragma once
// The 24-bit random generator, its seeding from a double, and the time of day.
#include <cstdint>

namespace vw {

struct RandomState {
  std::uint32_t randomState = 0x050000;
  std::uint32_t draws = 0;  // values drawn since the last bolt was noted
};

RandomState& randomState();
void resetRandom();

void seedRandom(double seed);
float randomUnit();
float timeOfDaySeconds();
// The nearest single to hundredths / 100, exactly.
float hundredthsToSeconds(std::uint32_t hundredths);
// Tells a recorder where a bolt was placed and how many picks it took.
void noteBoltPlaced(float x, float y);

}  // namespace vw
