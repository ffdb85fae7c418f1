// Partition tables (MBR with its extended chain, GPT behind a protective MBR) and file-system
// recognition from a volume's first sector, plus the two boot-sector parsers the NTFS and FAT
// readers open a volume with. Everything read here is untrusted: a damaged table yields fewer
// partitions, never an error.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/util/bytes.h"

namespace kv {

class Disk;

struct Part {
  int Index = 0;         // 1-based, in the order found
  int64_t Off = 0;       // byte offset on the disk
  int64_t Size = 0;      // bytes
  std::string FS;        // "NTFS", "FAT", "FAT32", "exFAT", "ReFS", "BitLocker" or empty
  std::string Label;     // GPT partition name
  std::string Type;      // Korean type name, translated when shown
  bool Lost = false;     // found by the deep scan, listed in no table
  std::string Letter;    // mount point of the partition, filled by the device list
};

// Returns the table style ("GPT", "MBR" or "NONE") and the partitions.
std::pair<std::string, std::vector<Part>> Partitions(Disk& d);

std::string DetectFS(Bytes boot);
int64_t bootSize(Bytes boot, const std::string& fs);
std::string guidStr(Bytes g16);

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

struct fatGeo {
  int bps = 0;
  int spc = 0;
  int64_t cs = 0;
  int type = 0;           // 12, 16 or 32
  int64_t fatOff = 0;     // relative to the volume
  int64_t fatSize = 0;    // bytes of one allocation table
  int nfats = 0;
  int64_t rootOff = 0;    // FAT12/16 fixed root folder
  int64_t rootSize = 0;
  int64_t dataOff = 0;    // start of cluster 2
  int64_t clusters = 0;
  uint32_t rootClus = 0;  // FAT32 only
  int64_t totSec = 0;
};
std::pair<fatGeo, bool> fatBoot(Bytes sector);

}  // namespace kv
