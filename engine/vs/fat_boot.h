// The FAT12/16/32 boot sector (BIOS parameter block): bytes per sector at 11, sectors per
// cluster at 13, reserved sectors at 14, table count at 16, root entries at 17, total sectors at
// 19/32, sectors per table at 22/36, FAT32 root cluster at 44. The FAT type follows from the
// cluster count alone, as the format defines it. Accepted only when the regions fit the volume.
#pragma once
#include <cstdint>
#include <utility>

#include "engine/base/bytes.h"

namespace kv {

struct fatGeo {
  int bps = 0;
  int spc = 0;
  int64_t cs = 0;
  int type = 0;           // 12, 16 or 32
  int64_t fatOff = 0;     // relative to the volume
  int64_t fatSize = 0;    // bytes of one allocation table
  int nfats = 0;
  int64_t rootOff = 0;    // FAT12/16 fixed root folder
  int64_t rootSize = 0;
  int64_t dataOff = 0;    // start of cluster 2
  int64_t clusters = 0;
  uint32_t rootClus = 0;  // FAT32 only
  int64_t totSec = 0;
};
std::pair<fatGeo, bool> fatBoot(Bytes sector);

}  // namespace kv
