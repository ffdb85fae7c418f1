// FAT12/16/32 and exFAT volume readers: each walks the folder tree of the volume at base of d
// and hands every live and deleted file to the sink. Cost: the first allocation table (at most
// kMaxTableEntries entries) and the folders, each read once; no file contents. No locks: what
// they report goes through the sink. A damaged boot sector is an error; damage further in
// gives fewer files.
#pragma once
#include <cstdint>
#include <string>

#include "engine/base/errors.h"
#include "engine/io/disk.h"
#include "engine/session/sink.h"

namespace kv {

// Whether the FAT and exFAT readers on this thread search all of a volume's free space for lost
// folder clusters, as a deep scan (which reads the whole volume anyway) should, or only as
// much as a quick scan can afford. The scan driver holds one for the span of a scan.
class DeepOrphanSearch {
 public:
  explicit DeepOrphanSearch(bool deep);
  ~DeepOrphanSearch();
  DeepOrphanSearch(const DeepOrphanSearch&) = delete;
  DeepOrphanSearch& operator=(const DeepOrphanSearch&) = delete;
  static bool on();

 private:
  bool prev_;
};

engErr ScanFAT(Disk& d, int64_t base, const std::string& root, ScanSink& sink);
engErr ScanExFAT(Disk& d, int64_t base, const std::string& root, ScanSink& sink);
// Where the copy of the boot sector of a FAT32 volume starting at base lies (sector 6, of 512
// or 4096 bytes), or -1 when none there describes that volume.
int64_t fatBackupBoot(Disk& d, int64_t base);

}  // namespace kv
