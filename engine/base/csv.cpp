// CSV fields and lines. The rules are part of files users keep and compare, so they change
// only on purpose: see csv.h.
#include "engine/base/csv.h"

#include "engine/base/textcase.h"

#include <string_view>

namespace kv {

namespace {

// "-5", "+3.25", "+82 10-4567-8901", "2024-01-31", "(02) 555.0134": digits with spaces,
// ( ) . , / : and hyphens between other characters, after an optional sign. A spreadsheet has
// no name or operator to run in such a value, and changing it would spoil the phone numbers,
// signed numbers and dates the lists hold.
bool plainFigure(std::string_view s) {
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  const size_t first = i;
  bool digit = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') digit = true;
    else if (c == '-') {
      if (i == first || i + 1 == s.size() || s[i - 1] == '-' || s[i + 1] == '-') return false;
    } else if (std::string_view(" ().,/:").find(c) == std::string_view::npos) return false;
  }
  return digit;
}

}  // namespace

std::string formulaSafe(const std::string& cell) {
  if (cell.empty() || std::string_view("=+-@\t\r").find(cell[0]) == std::string_view::npos || plainFigure(cell)) return cell;
  return "'" + cell;
}

std::string csvQuoted(std::string_view text) {
  const std::string s = formulaSafe(std::string(text));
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

std::string csvField(std::string_view text) {
  const std::string s = formulaSafe(std::string(text));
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
