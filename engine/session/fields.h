// Helpers that readers and carvers use to fill a FileEntry's fields: the extension of a name,
// local wall-clock times, names cleaned of characters Windows refuses, and whether a folder
// lies in a recycle bin. Pure functions, no lock, no disk access.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// The lower-case extension after the last dot; empty when there is none or it is longer than
// seven characters.
std::string ExtOf(std::string_view name);
// Local wall-clock seconds of a UTC instant (seconds since 1970), 0 outside 1980..2100.
int64_t localWall(int64_t unixSeconds);
// A Windows file time (100 ns units since 1601 UTC) as local wall-clock seconds, 0 = unknown.
int64_t filetime(uint64_t ft);
// Replaces characters that cannot stand in a Windows name with underscores.
std::string cleanName(const std::string& s);
// Whether any folder of a backslash-separated path is named $Recycle.Bin (any case).
bool hasRecycleSegment(const std::string& path);

}  // namespace kv
