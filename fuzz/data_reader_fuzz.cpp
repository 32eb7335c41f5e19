// The outline reader over arbitrary records: each read gives the next item of
// the comma-separated lists (blanks around an item are skipped, an empty item
// is 0, the value is the nearest single), "Syntax error" for an item that is
// not an unsigned decimal number, and "Out of DATA" after the last item. A
// rewind starts over from the first item.
//
// Input: the records, separated by '|'.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "services/data_reader.hpp"

namespace {

using namespace vw;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The items in order, up to the first that is not a number (nullopt).
std::vector<std::optional<float>> itemsOf(const std::vector<std::string_view>& records) {
  std::vector<std::optional<float>> items;
  for (std::string_view record : records) {
    for (std::string_view field : vw::fuzz::split(record, ',')) {
      while (!field.empty() && isBlank(field.front())) field.remove_prefix(1);
      while (!field.empty() && isBlank(field.back())) field.remove_suffix(1);
      for (char c : field) {
        if (c < '0' || c > '9') {
          items.push_back(std::nullopt);
          return items;
        }
      }
      items.push_back(field.empty() ? 0.0f : std::strtof(std::string(field).c_str(), nullptr));
    }
  }
  return items;
}

bool same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> records;
  if (size > 0) records = vw::fuzz::split(std::string_view(reinterpret_cast<const char*>(data), size), '|');
  const auto items = itemsOf(records);

  vw::fuzz::Machine machine;
  DataCursor cursor{records};
  std::vector<float> read;
  const auto status = machine.run([&] {
    for (;;) {
      float value = -1.0f;
      readData(cursor, value);
      read.push_back(value);
      FUZZ_CHECK(read.size() <= items.size(), "read %zu items of %zu", read.size(), items.size());
    }
  });
  FUZZ_CHECK(status == 1);
  const std::string error = machine.onlyError();
  for (std::size_t k = 0; k < read.size(); ++k) {
    FUZZ_CHECK(items[k].has_value() && same(read[k], *items[k]), "item %zu read as %.9g", k,
               static_cast<double>(read[k]));
  }
  if (read.size() == items.size()) {
    FUZZ_CHECK(error == "Out of DATA", "'%s' after %zu items", error.c_str(), read.size());
  } else {
    FUZZ_CHECK(!items[read.size()].has_value() && error == "Syntax error", "'%s' at item %zu", error.c_str(),
               read.size());
  }

  // After a rewind the same items come again.
  resetRuntime();
  restoreData(cursor);
  const std::size_t again = std::min<std::size_t>(read.size(), 3);
  const auto second = machine.run([&] {
    for (std::size_t k = 0; k < again; ++k) {
      float value = -1.0f;
      readData(cursor, value);
      FUZZ_CHECK(same(value, read[k]), "item %zu after the rewind", k);
    }
  });
  FUZZ_CHECK(!second);
  return 0;
}
