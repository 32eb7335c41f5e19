#pragma once
// Numbers kept as text records, read in order and converted at each read.
#include <cstddef>
#include <span>
#include <string_view>

namespace vw {

struct DataCursor {
  std::span<const std::string_view> records;
  bool positioned = false;
  std::size_t record = 0;
  std::size_t pos = 0;
};

// The next number into `target`: "Out of DATA" past the last record,
// "Syntax error" when a number is followed by anything but a comma or the end.
void readData(DataCursor& cursor, float& target);
void restoreData(DataCursor& cursor);

}  // namespace vw
