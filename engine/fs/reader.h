// The volume readers behind one interface: each takes a byte range of a disk and a ScanSink,
// hands the files it finds to the sink, and returns what the rest of the scan needs from the
// volume. The table lists one reader per file system name that DetectFS gives.
//
// Invariants a caller relies on: a reader reads only inside the disk (a range reaching past
// its end reads as zeros or is cut short), writes only through the sink, takes no lock of its
// own and keeps no state between calls, so readers are safe to use from any thread one volume
// at a time. Cost: the volume's metadata (folders, allocation tables, the MFT), never its file
// contents, except desktop.ini files the sink reads. A damaged volume gives an error or fewer
// files, never a crash.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/errors.h"
#include "engine/session/records.h"
#include "engine/session/sink.h"

namespace kv {

class Disk;
struct ntfsVol;

// What one volume scan hands back besides the files it added.
struct VolScan {
  engErr err;
  // The NTFS volume's geometry, MFT extents and cluster bitmap, kept for the deep scan's
  // carver (pre-format records, MFT areas to skip); null for other file systems.
  std::shared_ptr<ntfsVol> ntfs;
  std::vector<Run> free;   // free extents from the allocation bitmap, empty when unknown
  bool freeWhole = false;  // the bitmap covers every cluster, so `free` is the whole free space
  bool ok = false;         // the reader ran to its end (possibly stopped early) without error
};

class VolumeReader {
 public:
  virtual ~VolumeReader() = default;
  // The file system name this reader is listed under, as DetectFS gives it.
  virtual std::string_view name() const = 0;
  // Scans the volume at [base, base + size) of d; root is the folder that the volume's files
  // are listed under ("" for a single-volume scan). size may be 0 when unknown.
  virtual VolScan scan(Disk& d, int64_t base, int64_t size, const std::string& root, ScanSink& sink) const = 0;
};

// The reader for a DetectFS name ("NTFS", "FAT", "FAT32", "exFAT"), or null when no reader
// handles it (ReFS, BitLocker, empty).
const VolumeReader* readerFor(std::string_view fs);

// Free extents, in bytes from the start of the source, of an allocation bitmap (bit k of byte
// j is cluster 8j+k; set = in use) for a volume at base. Reads at most `clusters` bits.
std::vector<Run> freeRuns(Bytes bitmap, int64_t base, int64_t clusterSize, int64_t clusters);

}  // namespace kv
