// CSV fields and lines. The rules are part of files users keep and compare, so they change
// only on purpose: see csv.h.
#include "engine/base/csv.h"

#include "engine/base/textcase.h"

namespace kv {

std::string csvQuoted(std::string_view s) {
  std::string o;
  o.reserve(s.size() + 2);
  o += '"';
  for (char c : s) {
    if (c == '"') o += '"';
    o += c;
  }
  o += '"';
  return o;
}

std::string csvField(std::string_view s) {
  bool quote = s.find_first_of(",\"\r\n") != std::string_view::npos || startsWithSpace(s);
  return quote ? csvQuoted(s) : std::string(s);
}

std::string csvLine(const std::vector<std::string>& fields, std::string_view eol) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ',';
    line += csvField(fields[i]);
  }
  line += eol;
  return line;
}

}  // namespace kv
