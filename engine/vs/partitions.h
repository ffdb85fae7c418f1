// Partition tables: MBR with its extended chain, GPT behind a protective MBR. Each partition's
// file system is named by the readers' recognizer (engine/fs/detect.h). Everything read here is
// untrusted: a damaged table yields fewer partitions, never an error. Cost: the table sectors
// and one boot sector per partition.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/session/part.h"

namespace kv {

class Disk;

// Returns the table style ("GPT", "MBR" or "NONE") and the partitions.
std::pair<std::string, std::vector<Part>> Partitions(Disk& d);

std::string guidStr(Bytes g16);

// The sector size the disk's partition table counts in: the device's own, unless the table
// (a GPT header at 4096 rather than 512, or a partition's boot sector) shows the other of 512
// and 4096 (an image of a 4 KiB-sector disk).
int64_t tableSector(Disk& d);

}  // namespace kv
