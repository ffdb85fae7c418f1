// Quick-scan readers over a fuzzed volume: the NTFS, FAT and exFAT scans, followed by what a
// user does next with their results (folder trees, the head check, reading the files back).
#include "engine/scan/scan_driver.h"
#include "engine/session/session.h"
#include "fuzz/fuzz.h"

namespace {

void scanAndRead(std::shared_ptr<kv::Disk> disk, const char* fs) {
  kv::Session s(disk);
  s.scanCats.fill(true);
  kv::scanVol(s, 0, disk->Size(), fs, "\\");
  kv::verifyFound(s);
  s.ensureTree(true);
  kvfuzz::readFound(s, 64, 256 << 10);
}

}  // namespace

KV_FUZZ_VOLUME(ntfs_scan) { scanAndRead(disk, "NTFS"); }
KV_FUZZ_VOLUME(fat_scan) { scanAndRead(disk, "FAT"); }
KV_FUZZ_VOLUME(exfat_scan) { scanAndRead(disk, "exFAT"); }
