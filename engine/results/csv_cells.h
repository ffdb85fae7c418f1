// Text cells of the CSV files we write are opened by spreadsheets, which run a cell starting with
// = + - @ (or a tab or carriage return before one) as a formula: a found file name can be hostile.
// Such text gets a leading apostrophe, which spreadsheets show as text and hide; numbers stay.
#pragma once
#include <string>

namespace kv {

std::string formulaSafe(const std::string& cell);

}  // namespace kv
