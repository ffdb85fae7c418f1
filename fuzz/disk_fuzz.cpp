// Partition tables and boot-sector recognition over a fuzzed disk, then the whole quick scan
// of every partition found, the way a physical disk is scanned.
#include "engine/carve/carve.h"
#include "engine/vs/detect.h"
#include "engine/vs/fat_boot.h"
#include "engine/vs/ntfs_boot.h"
#include "engine/vs/partitions.h"
#include "engine/scan/scan_driver.h"
#include "engine/session/session.h"
#include "fuzz/fuzz.h"

KV_FUZZ_VOLUME(disk) {
  auto [style, parts] = kv::Partitions(*disk);
  for (auto& p : parts) {
    auto boot = disk->Read(p.Off, 512);
    std::string fs = kv::DetectFS(boot);
    kv::bootSize(boot, fs);
    kv::parseNTFSBoot(boot);
    kv::fatBoot(boot);
    if (!fs.empty()) kv::validStart(*disk, boot, fs, p.Off);
    kv::partRootName(p);
  }
  auto s = kv::NewSession(disk);
  kv::ScanOpts o;
  o.Physical = true;
  kv::runScan(*s, o);
}
