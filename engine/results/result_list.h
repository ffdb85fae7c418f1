// The exported result list: one CSV line per found file, in the user's language.
#pragma once
#include <string>
#include <vector>

#include "engine/session/session.h"
#include "engine/results/query.h"

namespace kv {

// "YYYY-MM-DD HH:MM" of a local wall-clock time; empty for 0.
std::string wallText(int64_t wall);
// A CSV text field in double quotes with inner quotes doubled, made formula-safe (csv_cells.h).
std::string quoteField(const std::string& s);
// The whole file: BOM, translated header, CRLF line ends.
std::string resultListCSV(const std::vector<FilePtr>& files);
// The same from the rows of a query page (their notes are already translated).
std::string resultListCSV(const std::vector<Row>& rows);

}  // namespace kv
