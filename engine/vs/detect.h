// Which file system a volume's first sector belongs to, and the volume size it declares. Only
// the first 512 bytes are read; a sector that fits no reader's boot-sector rules names none.
#pragma once
#include <cstdint>
#include <string>

#include "engine/base/bytes.h"

namespace kv {

// "NTFS", "exFAT", "FAT", "FAT32", "ReFS", "BitLocker" or empty.
std::string DetectFS(Bytes boot);
// The volume's size in bytes as its boot sector states it; 0 when unknown or absurd.
int64_t bootSize(Bytes boot, const std::string& fs);

}  // namespace kv
