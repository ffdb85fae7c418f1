// The NTFS boot-sector parser: decodes the geometry described in boot.h and refuses any figure
// out of range. Pure: reads only the bytes given.
#include "engine/vs/ntfs_boot.h"

namespace kv {

std::pair<ntfsGeo, bool> parseNTFSBoot(Bytes b) {
  ntfsGeo g;
  if (b.size() < 512 || !hasAt(b, 3, "NTFS    ") || b[510] != 0x55 || b[511] != 0xAA) return {g, false};
  g.bps = le16(b, 11);
  if (g.bps < 256 || g.bps > 4096) return {g, false};
  uint8_t spcRaw = b[13];
  int64_t spc;
  if (spcRaw <= 0x80) {
    spc = spcRaw;
  } else {
    int sh = 256 - spcRaw;
    spc = sh >= 64 ? 0 : (int64_t(1) << sh);
  }
  if (spc == 0) return {g, false};
  if (__builtin_mul_overflow(int64_t(g.bps), spc, &g.cs) || g.cs <= 0 || g.cs > kMaxNTFSCluster) return {g, false};
  g.totSec = int64_t(le64(b, 40));
  if (g.totSec <= 0) return {g, false};
  g.mftLCN = int64_t(le64(b, 48));
  g.mirrLCN = int64_t(le64(b, 56));
  int8_t cpr = int8_t(b[64]);
  int64_t rec;
  if (cpr > 0) {
    rec = int64_t(cpr) * g.cs;
  } else {
    int sh = -int(cpr);
    rec = sh >= 64 ? 0 : (int64_t(1) << sh);
  }
  if (rec < 512 || rec > 65536) return {g, false};
  g.rec = int(rec);
  return {g, true};
}

}  // namespace kv
