// The copy of a FAT32 boot sector that the format keeps at sector 6, for a volume whose first
// sector is gone. The copy is believed only where it describes a volume starting at base: its
// own backup-sector field names the place it was read from, and the first allocation table it
// locates begins with the media byte and the end-of-chain marks.
#include <cstring>

#include "engine/fs/fat/fat.h"
#include "engine/vs/fat_boot.h"

namespace kv {

int64_t fatBackupBoot(Disk& d, int64_t base) {
  constexpr int64_t kBackupSector = 6;
  if (base < 0) return -1;
  for (int64_t bps : {int64_t(512), int64_t(4096)}) {
    const int64_t at = base + kBackupSector * bps;
    if (at > d.Size() - 512) break;
    auto b = d.Read(at, 512);
    if (b.size() < 512) continue;
    auto [g, ok] = fatBoot(b);
    if (!ok || g.type != 32 || g.bps != bps || le16(b, 50) != kBackupSector) continue;
    if (base + g.fatOff > d.Size() - 4) continue;
    auto t = d.Read(base + g.fatOff, 4);
    if (t.size() == 4 && t[0] == b[21] && t[1] == 0xFF && t[2] == 0xFF) return at;
  }
  return -1;
}

}  // namespace kv
