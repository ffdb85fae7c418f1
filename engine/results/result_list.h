// The exported result list: one CSV line per found file, in the user's language. Built whole in
// memory (a few hundred bytes a file); the caller holds no session lock, the file pointers keep
// the entries alive.
#pragma once
#include <string>
#include <vector>

#include "engine/session/session.h"
#include "engine/results/query.h"

namespace kv {

// "YYYY-MM-DD HH:MM" of a local wall-clock time; empty for 0.
std::string wallText(int64_t wall);
// The whole file: BOM, translated header, CRLF line ends.
std::string resultListCSV(const std::vector<FilePtr>& files);
// The same from the rows of a query page (their notes are already translated).
std::string resultListCSV(const std::vector<Row>& rows);

}  // namespace kv
