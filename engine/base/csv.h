// CSV for the lists the program writes (the recovery list, the exported result list): UTF-8
// with a byte-order mark so that spreadsheet programs read Korean names right, fields separated
// by commas, inner double quotes doubled. Two quoting rules are in use and both stay: the
// recovery list quotes only the fields that need it; the result list quotes its text columns
// always and leaves numbers, dates and fixed words bare. Pure functions of their input.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The UTF-8 byte-order mark a list starts with.
inline constexpr std::string_view kCsvBOM = "\xEF\xBB\xBF";

// Text cells are opened by spreadsheets, which run a cell starting with = + - @ (or a tab or a
// carriage return) as a formula, and a found file's name can be hostile: such text gets a
// leading apostrophe, which spreadsheets show as text and hide. Values made only of digits,
// spaces, ( ) . , / : and inner hyphens after an optional + or - (phone numbers, signed
// numbers, dates) cannot run anything and stay as they are.
std::string formulaSafe(const std::string& cell);

// s made formula-safe, in double quotes with inner quotes doubled.
std::string csvQuoted(std::string_view s);
// s made formula-safe, as it is or quoted as csvQuoted does when it holds a comma, a double quote, a line break
// or begins with white space (Unicode spaces included: a spreadsheet would drop them).
std::string csvField(std::string_view s);
// The fields through csvField, joined by commas, with the line end appended.
std::string csvLine(const std::vector<std::string>& fields, std::string_view eol);

}  // namespace kv
