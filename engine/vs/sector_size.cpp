// The sector size a disk's partition table counts in. A device reports its own; an image file
// does not, and an image of a 4 KiB-sector disk read in 512-byte units puts every partition at
// an eighth of its place. The table itself tells: its GPT header sits in the sector after the
// MBR, and a partition's boot sector states its bytes per sector.
#include <array>
#include <cstring>

#include "engine/vs/detect.h"
#include "engine/io/disk.h"
#include "engine/vs/partitions.h"

namespace kv {

namespace {

bool gptAt(Disk& d, int64_t s) {
  auto h = d.Read(s, 8);
  return h.size() == 8 && std::memcmp(h.data(), "EFI PART", 8) == 0;
}

// Whether a recognised boot sector of sector size s starts at sector `lba` of size s.
bool bootAt(Disk& d, int64_t lba, int64_t s) {
  auto b = d.Read(lba * s, 512);
  std::string fs = DetectFS(b);
  if (fs.empty() || fs == "BitLocker") return false;
  if (fs == "exFAT") return (int64_t(1) << (b[108] & 31)) == s;
  return le16(b, 11) == s;
}

}  // namespace

int64_t tableSector(Disk& d) {
  const int64_t own = d.Sector;
  const int64_t other = own == 4096 ? 512 : 4096;
  auto sec0 = d.Read(0, 512);
  if (sec0.size() < 512 || sec0[510] != 0x55 || sec0[511] != 0xAA) return own;
  if (gptAt(d, own)) return own;
  if (gptAt(d, other)) return other;
  // MBR: the first partition whose boot sector is found decides.
  for (int i = 0; i < 4; ++i) {
    size_t e = 446 + 16 * size_t(i);
    uint8_t type = sec0[e + 4];
    int64_t lba = le32(sec0, e + 8);
    if (type == 0 || type == 0xEE || type == 0x05 || type == 0x0F || type == 0x85 || lba == 0) continue;
    if (bootAt(d, lba, own)) return own;
    if (bootAt(d, lba, other)) return other;
  }
  return own;
}

}  // namespace kv
