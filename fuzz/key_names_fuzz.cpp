// Key names of the recorder: any text is a known name or none at all; a known
// name gives key events that press each key once before releasing it and end
// with nothing held, and the longer names do not depend on case.
//
// Input: the name.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/key_balance.hpp"
#include "platform/keys/key_names.hpp"

namespace {

bool sameEvents(const std::vector<vw::ScanEvent>& a, const std::vector<vw::ScanEvent>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](vw::ScanEvent x, vw::ScanEvent y) { return x.prefix == y.prefix && x.code == y.code; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const auto events = vw::keys::keyEvents(name);
  if (events) {
    FUZZ_CHECK(!events->empty(), "'%s'", name.c_str());
    FUZZ_CHECK(vw::fuzz::balanced(*events), "'%s'", name.c_str());
  }
  // Names made of letters and digits only, none of them one character long,
  // are the same in capitals.
  bool longNames = true;
  for (std::string_view token : vw::fuzz::split(name, '+')) {
    longNames = longNames && token.size() > 1;
    for (char c : token) longNames = longNames && std::isalnum(static_cast<unsigned char>(c));
  }
  if (longNames) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto again = vw::keys::keyEvents(upper);
    FUZZ_CHECK(events.has_value() == again.has_value() && (!events || sameEvents(*events, *again)), "'%s'",
               name.c_str());
  }
  return 0;
}
