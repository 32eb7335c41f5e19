// The recorder's command line: any list of arguments is accepted or gives one
// message naming the bad one. What is accepted holds only key events as their
// names give them, and snapshots with a file; an unknown option after a good
// command line is always reported.
//
// Input: the arguments, one a line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/key_balance.hpp"
#include "platform/keys/key_names.hpp"
#include "platform/sim/options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size > 0) {
    for (std::string_view a : vw::fuzz::split(std::string_view(reinterpret_cast<const char*>(data), size), '\n'))
      if (args.size() < 64) args.emplace_back(a);
  }
  const vw::RecorderCommand cmd = vw::parseRecorderArguments(args);
  if (!cmd.error.empty()) return 0;

  for (const vw::ScriptedKey& k : cmd.options.keys) {
    const auto events = vw::keys::keyEvents(k.name);
    FUZZ_CHECK(events && events->size() == k.events.size(), "'%s'", k.name.c_str());
    for (std::size_t i = 0; i < k.events.size(); ++i)
      FUZZ_CHECK(k.events[i].prefix == (*events)[i].prefix && k.events[i].code == (*events)[i].code);
    FUZZ_CHECK(vw::fuzz::balanced(k.events), "'%s'", k.name.c_str());
  }
  for (const vw::ScheduledSnapshot& s : cmd.options.snapshots) FUZZ_CHECK(!s.path.empty());
  FUZZ_CHECK(cmd.options.startHundredths < 8640000u);

  args.emplace_back("--no-such-option");
  const vw::RecorderCommand more = vw::parseRecorderArguments(args);
  FUZZ_CHECK(more.error.find("'--no-such-option'") != std::string::npos, "'%s'", more.error.c_str());
  return 0;
}
