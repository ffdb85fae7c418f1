// Lost partitions: boot sectors the sweep met that no partition table lists, or that lie in a
// listed partition whose file system was not recognised. A candidate may be a primary boot
// sector (the volume starts there) or a backup copy (NTFS keeps one in the volume's last sector,
// FAT32 at the backup-sector number, exFAT 12 sectors in); each start is accepted only if the
// volume's own first structure is where the boot sector says.
#include <cstring>

#include "engine/carve/carve.h"

namespace kv {

bool validStart(Disk& d, Bytes boot, const std::string& fs, int64_t start) {
  if (start < 0 || boot.size() < 512) return false;
  auto read4 = [&](int64_t off, uint8_t* out) {
    if (off < 0 || off > d.Size() - 4) return false;
    auto r = d.ReadAt(out, 4, off);
    return r.n == 4;
  };
  uint8_t b[4];
  if (fs == "NTFS") {
    auto [g, ok] = parseNTFSBoot(boot);
    if (!ok || g.mftLCN < 0 || g.mftLCN > (d.Size() - start) / g.cs) return false;
    return read4(start + g.mftLCN * g.cs, b) && std::memcmp(b, "FILE", 4) == 0;
  }
  if (fs == "exFAT") {
    uint8_t sh = boot[108];
    if (sh > 12) return false;
    int64_t off = start + (int64_t(le32(boot, 80)) << sh);
    return read4(off, b) && le32(Bytes(b, 4), 0) == 0xFFFFFFF8u;
  }
  if (fs == "FAT" || fs == "FAT32") {
    auto [g, ok] = fatBoot(boot);
    if (!ok) return false;
    return read4(start + g.fatOff, b) && b[0] == boot[21] && b[1] == 0xFF && b[2] == 0xFF;
  }
  return false;
}

std::vector<Part> lostParts(Disk& d, const std::vector<partCand>& cands, const std::vector<Part>& known) {
  std::vector<Part> lost;
  for (auto& c : cands) {
    if (c.boot.size() < 512) continue;
    Bytes boot(c.boot);
    int64_t dist = 0;
    if (c.fs == "NTFS") {
      auto [g, ok] = parseNTFSBoot(boot);
      if (ok && g.totSec <= (int64_t(1) << 62) / g.bps) dist = g.totSec * g.bps;
    } else if (c.fs == "FAT32") {
      dist = int64_t(le16(boot, 11)) * le16(boot, 50);
    } else if (c.fs == "exFAT") {
      if (boot[108] < 32) dist = int64_t(12) << boot[108];
    }
    int64_t starts[2] = {c.off, dist > 0 ? c.off - dist : -1};
    for (int64_t x : starts) {
      if (x < 0) continue;
      bool taken = false;
      // A listed partition whose file system was not recognised (its first sector destroyed,
      // or a wrong type over a volume) may hold the volume found here.
      for (auto& p : known)
        if (!p.FS.empty() && p.Off <= x && x < p.Off + p.Size) taken = true;
      for (auto& p : lost)
        if (p.Off == x) taken = true;
      if (taken || !validStart(d, boot, c.fs, x)) continue;
      if (c.size >= 1) {
        Part p;
        p.Index = int(known.size() + lost.size()) + 1;
        p.Off = x;
        p.Size = c.size;
        p.FS = c.fs;
        p.Type = "찾은 파티션";
        p.Lost = true;
        lost.push_back(p);
      }
      break;
    }
  }
  return lost;
}

}  // namespace kv
