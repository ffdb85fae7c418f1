// The FAT boot-sector parser. Every field is range-checked and the data area must begin inside
// the volume the sector states; the cluster count can still be large, so readers bound what
// they allocate from it themselves (fat_internal.h). Pure: reads only the bytes given.
#include "engine/vs/fat_boot.h"

namespace kv {

std::pair<fatGeo, bool> fatBoot(Bytes b) {
  fatGeo g;
  if (b.size() < 512 || b[510] != 0x55 || b[511] != 0xAA || (b[0] != 0xEB && b[0] != 0xE9)) return {g, false};
  g.bps = le16(b, 11);
  if (g.bps < 512 || g.bps > 4096 || (g.bps & (g.bps - 1))) return {g, false};
  g.spc = b[13];
  if (g.spc == 0 || (g.spc & (g.spc - 1))) return {g, false};
  g.cs = int64_t(g.bps) * g.spc;
  g.nfats = b[16];
  if (g.nfats < 1 || g.nfats > 4) return {g, false};
  int64_t fsz = le16(b, 22);
  if (fsz == 0) fsz = le32(b, 36);
  if (fsz == 0) return {g, false};
  int64_t reserved = le16(b, 14);
  if (reserved == 0) return {g, false};
  g.totSec = le16(b, 19);
  if (g.totSec == 0) g.totSec = le32(b, 32);
  if (hasAt(b, 3, "NTFS    ") || hasAt(b, 3, "EXFAT   ")) return {g, false};
  int64_t R = le16(b, 17);
  int64_t S = int64_t(g.nfats) * fsz + reserved;
  int64_t T = (R * 32 + g.bps - 1) / g.bps;
  g.fatOff = reserved * g.bps;
  g.fatSize = fsz * g.bps;
  g.rootOff = S * g.bps;
  g.rootSize = T * g.bps;
  g.dataOff = (S + T) * g.bps;
  if (g.dataOff >= g.totSec * g.bps) return {g, false};
  g.clusters = (g.totSec - S - T) * g.bps / g.cs;
  if (g.clusters <= 4084) g.type = 12;
  else if (g.clusters > 65524) g.type = 32;
  else g.type = 16;
  if (g.type == 32) {
    g.rootClus = le32(b, 44);
    if (R != 0) return {g, false};
  } else if (R == 0) {
    return {g, false};
  }
  return {g, true};
}

}  // namespace kv
