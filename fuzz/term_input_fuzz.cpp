// The terminal's key decoder on any bytes: every key it gives presses each PC
// key once and lets it go, Break is Ctrl with Pause/Break and Pause the Pause
// key, no byte gives more than one key, the keys do not depend on how the
// bytes were cut into reads, and a flush leaves nothing waiting.
//
// Input: the bytes as a terminal sends them; the cuts between reads come from
// a generator seeded by the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/key_balance.hpp"
#include "platform/terminal/term_input.hpp"

namespace {

using vw::terminal::TermKey;
using vw::terminal::TermKeyDecoder;

bool sameKeys(const std::vector<TermKey>& a, const std::vector<TermKey>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TermKey& x, const TermKey& y) {
    return x.kind == y.kind &&
           std::equal(x.events.begin(), x.events.end(), y.events.begin(), y.events.end(),
                      [](vw::ScanEvent p, vw::ScanEvent q) { return p.prefix == q.prefix && p.code == q.code; });
  });
}

bool pressed(const TermKey& key, std::uint8_t prefix, std::uint8_t code) {
  return std::any_of(key.events.begin(), key.events.end(),
                     [&](vw::ScanEvent e) { return e.prefix == prefix && e.code == code; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  std::vector<TermKey> whole;
  TermKeyDecoder one;
  one.feed(bytes, size, whole);
  one.flush(whole);
  FUZZ_CHECK(!one.pending());
  FUZZ_CHECK(whole.size() <= size, "%zu keys from %zu bytes", whole.size(), size);

  for (const TermKey& key : whole) {
    FUZZ_CHECK(!key.events.empty());
    FUZZ_CHECK(vw::fuzz::balanced(key.events), "a key of %zu events leaves the keyboard changed", key.events.size());
    if (key.kind == TermKey::Kind::breakKey)
      FUZZ_CHECK(pressed(key, vw::prefixNone, vw::scan::ctrl) && pressed(key, vw::prefixGrey, 0x46));
    if (key.kind == TermKey::Kind::pause) FUZZ_CHECK(pressed(key, vw::prefixPause, 0x45));
  }

  // The same bytes in reads of any sizes, down to one byte each.
  std::uint32_t state = static_cast<std::uint32_t>(size) * 2654435761u + 1;
  for (std::size_t i = 0; i < std::min<std::size_t>(size, 16); ++i) state = state * 31 + data[i];
  std::vector<TermKey> cut;
  TermKeyDecoder pieces;
  for (std::size_t at = 0; at < size;) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const std::size_t n = std::min<std::size_t>(size - at, 1 + state % 8);
    pieces.feed(bytes + at, n, cut);
    at += n;
  }
  pieces.flush(cut);
  FUZZ_CHECK(sameKeys(whole, cut), "%zu keys whole, %zu when cut into reads", whole.size(), cut.size());
  return 0;
}
