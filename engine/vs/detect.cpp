// File system recognition from one boot sector: the signatures each format puts at fixed
// offsets, BitLocker first (recognised before the 55 AA mark is required), FAT last since
// only its parser accepts it. Reads only the 512 bytes it is given; no disk access, no state.
#include "engine/vs/detect.h"

#include <cstring>

#include "engine/vs/fat_boot.h"
#include "engine/vs/ntfs_boot.h"

namespace kv {

namespace {
bool endsAA(Bytes b) { return b.size() >= 512 && b[510] == 0x55 && b[511] == 0xAA; }
}  // namespace

std::string DetectFS(Bytes b) {
  if (b.size() < 512) return {};
  if (hasAt(b, 3, "-FVE-FS-")) return "BitLocker";
  if (!endsAA(b)) return {};
  if (hasAt(b, 3, "NTFS    ")) return "NTFS";
  if (hasAt(b, 3, "EXFAT   ")) return "exFAT";
  if (std::memcmp(b.data() + 3, "ReFS\0\0\0\0", 8) == 0) return "ReFS";
  if (fatBoot(b).second) return (hasAt(b, 82, "FAT32") || le16(b, 22) == 0) ? "FAT32" : "FAT";
  return {};
}

int64_t bootSize(Bytes b, const std::string& fs) {
  if (b.size() < 512) return 0;
  if (fs == "NTFS") {
    auto [g, ok] = parseNTFSBoot(b);
    if (!ok) return 0;
    int64_t r;
    if (__builtin_mul_overflow(g.totSec + 1, int64_t(g.bps), &r)) return 0;
    return r;
  }
  if (fs == "exFAT") {
    uint64_t len = le64(b, 72);
    unsigned sh = b[108];
    if (sh >= 64) return 0;
    if (sh > 0 && (len >> (63 - sh)) != 0) return 0;  // would not fit a signed 64-bit size
    return int64_t(len << sh);
  }
  if (fs == "FAT" || fs == "FAT32") {
    int64_t tot = le16(b, 19);
    if (tot == 0) tot = le32(b, 32);
    return tot * le16(b, 11);
  }
  return 0;
}

}  // namespace kv
