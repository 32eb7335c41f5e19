#pragma once
// One key event as a PC keyboard reports it: a set-1 scan code, bit 7 set on
// release, with the prefix byte that the keyboard sends ahead of it.
#include <cstdint>

namespace vw {

constexpr std::uint8_t prefixNone = 0x00;
constexpr std::uint8_t prefixGrey = 0xE0;   // grey keys of a 101/102-key keyboard
constexpr std::uint8_t prefixPause = 0xE1;  // the Pause key (sent as E1 + 45/C5)
constexpr std::uint8_t releaseBit = 0x80;

struct ScanEvent {
  std::uint8_t prefix = prefixNone;
  std::uint8_t code = 0;
  constexpr bool released() const { return (code & releaseBit) != 0; }
  constexpr std::uint8_t key() const { return static_cast<std::uint8_t>(code & 0x7F); }
};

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
