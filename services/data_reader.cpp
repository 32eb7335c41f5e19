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
  // An empty item reads as 0, as in any list of data. Up to seven digits the
  // number is exact as a single; longer ones are rounded by the library.
  float value = 0.0f;
  if (pos - start <= 7) {
    long whole = 0;
    for (std::size_t k = start; k < pos; ++k) whole = whole * 10 + (r[k] - '0');
    value = static_cast<float>(whole);
  } else {
    value = std::strtof(std::string(r.substr(start, pos - start)).c_str(), nullptr);
  }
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
