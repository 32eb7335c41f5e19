#include "services/data_reader.hpp"

#include <cstdlib>
#include <string>

#include "services/runtime.hpp"

namespace vw {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

void skipBlanks(const DataCursor& c, std::size_t& pos) {
  const std::string_view r = c.records[c.record];
  while (pos < r.size() && isBlank(r[pos])) ++pos;
}
}  // namespace

void restoreData(DataCursor& cursor) {
  cursor.positioned = true;
  cursor.record = 0;
  cursor.pos = 0;
}

void readData(DataCursor& c, float& target) {
  if (!c.positioned) restoreData(c);
  if (c.record < c.records.size()) skipBlanks(c, c.pos);
  if (c.record >= c.records.size()) raiseError(outOfData);
  const std::string_view r = c.records[c.record];
  std::size_t pos = c.pos;
  const std::size_t start = pos;
  while (pos < r.size() && isDigit(r[pos])) ++pos;
  // An empty item reads as 0, as in any list of data.
  const std::string digits(r.substr(start, pos - start));
  const float value = digits.empty() ? 0.0f : std::strtof(digits.c_str(), nullptr);
  skipBlanks(c, pos);
  if (pos < r.size()) {
    if (r[pos] != ',') raiseError(syntaxError);
    c.pos = pos + 1;
  } else {
    ++c.record;
    c.pos = 0;
  }
  target = value;
}

}  // namespace vw
