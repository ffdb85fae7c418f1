// The NTFS boot sector: bytes per sector at 11, sectors per cluster at 13 (a negative power
// of two above 0x80), total sectors at 40, MFT and mirror cluster numbers at 48 and 56,
// clusters (or a negative power of two) per file record at 64. A geometry is accepted only
// when every figure is in range, so a reader may size buffers from it.
#pragma once
#include <cstdint>
#include <utility>

#include "engine/base/bytes.h"

namespace kv {

struct ntfsGeo {
  int64_t base = 0;
  int bps = 0;
  int64_t cs = 0;
  int rec = 0;
  int64_t totSec = 0;
  int64_t mftLCN = 0;
  int64_t mirrLCN = 0;
};
// Cluster sizes above this are refused: real volumes use at most 2 MiB, and readers size
// buffers in clusters.
constexpr int64_t kMaxNTFSCluster = int64_t(2) << 20;
std::pair<ntfsGeo, bool> parseNTFSBoot(Bytes sector);

}  // namespace kv
