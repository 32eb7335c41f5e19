#pragma once
// The PC keyboard's scan codes (ScanEvent, in the machine interface) that the
// services themselves need to know.
#include <cstdint>

#include "platform/platform.hpp"

namespace vw {

// Scan codes the services themselves need to know.
namespace scan {
constexpr std::uint8_t esc = 0x01;
constexpr std::uint8_t ctrl = 0x1D;
constexpr std::uint8_t leftShift = 0x2A;
constexpr std::uint8_t rightShift = 0x36;
constexpr std::uint8_t alt = 0x38;
constexpr std::uint8_t capsLock = 0x3A;
constexpr std::uint8_t numLock = 0x45;
constexpr std::uint8_t scrollLock = 0x46;  // Break with Ctrl
constexpr std::uint8_t insert = 0x52;
}  // namespace scan

}  // namespace vw
