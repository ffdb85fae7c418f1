#include "engine/results/csv_cells.h"

#include <string_view>

namespace kv {

namespace {

// "-5", "+3.25": a number a spreadsheet reads as one, not a formula.
bool isNumber(std::string_view s) {
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  bool digit = false, dot = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') digit = true;
    else if (s[i] == '.' && !dot) dot = true;
    else return false;
  }
  return digit;
}

}  // namespace

std::string formulaSafe(const std::string& cell) {
  if (cell.empty() || std::string_view("=+-@\t\r").find(cell[0]) == std::string_view::npos || isNumber(cell)) return cell;
  return "'" + cell;
}

}  // namespace kv
