#pragma once
// Whether a run of key events leaves the keyboard as it found it: every key
// goes down once before it comes up, and nothing is still held at the end.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "services/scancode.hpp"

namespace vw::fuzz {

inline bool balanced(const std::vector<ScanEvent>& events) {
  struct Held {
    std::uint8_t prefix, key;
  };
  std::vector<Held> held;
  for (const ScanEvent& e : events) {
    if (e.prefix != prefixNone && e.prefix != prefixGrey && e.prefix != prefixPause) return false;
    if (e.key() == 0) return false;
    const auto it =
        std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.prefix == e.prefix && h.key == e.key(); });
    if (e.released()) {
      if (it == held.end()) return false;
      held.erase(it);
    } else {
      if (it != held.end()) return false;
      held.push_back({e.prefix, e.key()});
    }
  }
  return held.empty();
}

}  // namespace vw::fuzz
