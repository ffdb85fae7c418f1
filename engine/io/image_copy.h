// Copying a whole source into a raw image file, and the report of sectors that could not be
// read. The copy runs on the caller's thread; its progress is published through `copied` and it
// reads `stop` between steps, so another thread may watch and stop it.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/io/disk.h"
#include "engine/base/errors.h"

namespace kv {

constexpr int64_t kImageStep = 4 << 20;

// Copies the disk from byte 0 to its size into path (created or truncated). Unreadable sectors
// become zeros (the disk counts them). Stops with "중지됨" when stop is set between steps,
// leaving the part written so far.
engErr CopyImage(Disk& d, const std::string& path, const std::atomic<bool>& stop, std::atomic<int64_t>& copied);

// The bad-sector report written next to an image: the count, then one line per remembered
// sector, CRLF line ends, in the current language.
std::string BadSectorReport(Disk& d);

}  // namespace kv
