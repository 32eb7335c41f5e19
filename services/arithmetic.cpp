/*
 * Sums and differences are formed in int, wider than the 16-bit result, so the range test sees the
 * true value before it is narrowed.
 */
#include "services/arithmetic.hpp"

#include <cmath>

#include "services/runtime.hpp"

namespace vw {

std::int16_t checkedAdd(std::int16_t value, int addend) {
  const int result = value + addend;
  if (result < -32768 || result > 32767) raiseError(overflowError);
  return static_cast<std::int16_t>(result);
}

std::int16_t checkedSubtract(int minuend, std::int16_t subtrahend) {
  const int result = minuend - subtrahend;
  if (result < -32768 || result > 32767) raiseError(overflowError);
  return static_cast<std::int16_t>(result);
}

std::int16_t roundToInt(float value) {
  // Negating the test also catches NaN, which fails both comparisons; 32767.5 is refused because
  // it would round to 32768.
  if (!(value > -32768.5f && value < 32767.5f)) raiseError(overflowError);
  return static_cast<std::int16_t>(std::lrint(value));
}

float floorToWhole(double value) { return static_cast<float>(std::floor(value)); }

}  // namespace vw
