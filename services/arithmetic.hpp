#pragma once
// The logic's arithmetic: 16-bit signed counters that trap on overflow, and
// the roundings between reals and integers.
#include <cstdint>

namespace vw {

// 16-bit signed arithmetic of the logic's counters; a result outside
// -32,768 to 32,767 is "Overflow".
std::int16_t checkedAdd(std::int16_t value, int addend);
std::int16_t checkedSubtract(int minuend, std::int16_t subtrahend);

// Nearest integer, halves to the even one; beyond 16 bits is "Overflow".
std::int16_t roundToInt(float value);
// Towards minus infinity, as a single.
float floorToWhole(double value);

}  // namespace vw
