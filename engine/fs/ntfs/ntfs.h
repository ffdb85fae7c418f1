// NTFS volume reader: finds the live and deleted files an MFT still describes.
//
// Layers: record decoding (ntfs_records.cpp: fixups, run lists, one file record into an
// mftRec) knows nothing of volumes; the volume scan (ntfs_scan.cpp) reads the MFT and hands
// files to a ScanSink; folder paths (ntfs_paths.cpp) and recycle-bin origins
// (ntfs_recycle.cpp) work on the records the scan gathered. Bytes from the disk are untrusted
// everywhere: a damaged structure is skipped or shortens a list, never fails the volume.
// Cost: two sequential passes over the MFT in 4 MiB chunks plus the cluster bitmap (at most
// 256 MiB); the first keeps folders (and recycle-bin index files) until the scan ends, the
// second hands each file over as it is decoded. No locks: the volume state belongs to one
// scan, and everything it reports goes through the sink.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/errors.h"
#include "engine/vs/ntfs_boot.h"
#include "engine/io/disk.h"
#include "engine/session/fields.h"
#include "engine/session/records.h"
#include "engine/session/sink.h"
#include "engine/session/tables.h"

namespace kv {

// One decoded run of a run list: first cluster (-1 for a sparse run) and length in clusters.
struct lrun {
  int64_t lcn = 0;
  int64_t n = 0;
  bool operator==(const lrun&) const = default;
};

// Attribute flags of a data attribute as stored on disk.
constexpr uint16_t kAttrCompressed = 0x0001;
constexpr uint16_t kAttrEncrypted = 0x4000;
constexpr uint16_t kAttrSparse = 0x8000;

// One instance of the unnamed data attribute (one extent of the file's data stream).
struct dataExt {
  int64_t vcn = 0;            // first virtual cluster this instance maps (0 when resident)
  std::vector<lrun> runs;     // non-resident only
  int64_t size = 0;           // data size as stated (meaningful where vcn is 0)
  std::vector<uint8_t> res;   // value of a resident attribute
  bool resident = false;
  uint16_t flags = 0;         // kAttrCompressed, kAttrEncrypted, kAttrSparse as stored
  int cu = 0;                 // compression unit = cluster size << cu
};

// One file-name attribute.
struct fnAttr {
  uint64_t parent = 0;        // low 48 bits record number, high 16 bits sequence number
  std::string name;           // UTF-8
  uint8_t ns = 0;             // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
  int64_t ctime = 0;          // local wall-clock seconds, 0 = unknown
  int64_t mtime = 0;
  int64_t size = 0;           // real size as the name attribute states it
};

// The summary of one file record.
struct mftRec {
  uint32_t num = 0;
  uint16_t seq = 0;
  uint16_t flags = 0;         // 0x0001 in use, 0x0002 directory
  uint64_t base = 0;          // base record number; 0 in a base record
  std::vector<fnAttr> names;  // every decodable name, in attribute order
  int64_t ctime = 0;          // from the standard information, 0 when absent
  int64_t mtime = 0;
  std::vector<dataExt> data;  // every decodable unnamed data attribute, in attribute order
  bool hasData = false;       // an unnamed data attribute was present, decodable or not
  std::vector<dataExt> attrList;  // the attribute list's value or runs; empty when none

  bool inUse() const { return flags & 0x0001; }
  bool isDir() const { return flags & 0x0002; }
};

// Applies the update-sequence fixup in place; false when the block is not a usable record.
bool ntfsFixup(std::span<uint8_t> rec);
// Decodes a run list (mapping pairs); stops at the end marker or the first bad entry.
std::vector<lrun> decodeRuns(Bytes b);
// Decodes a fixed-up record; `number` is its position in the MFT, used when the record does
// not carry its own number. Nothing for a record whose flags are implausible.
std::optional<mftRec> parseRec(Bytes rec, uint32_t number);
// The header of a fixed-up record as parseRec would read it, without decoding attributes:
// nothing where parseRec gives nothing. mayBeIndex is false only when no file name of the
// record can begin with "$I" (a recycle-bin index file).
struct recHead {
  uint32_t num = 0;
  uint16_t flags = 0;
  uint64_t base = 0;
  bool mayBeIndex = false;
};
std::optional<recHead> peekRec(Bytes rec, uint32_t number);
// Record numbers that an attribute list names as holding instances of the unnamed data
// attribute, other than `self`, in list order without repeats.
std::vector<uint32_t> dataRecords(Bytes attrList, uint32_t self);
// The preferred name (Win32 over POSIX over DOS), or nullptr when the record has none.
const fnAttr* bestName(const mftRec& r);
// Quick plausibility test for a block met while sweeping the disk; applies no fixup.
bool looksMFTRecord(Bytes b);
// The origin path of a recycle-bin index file ($I…): "\Users\…\name" without the drive, or
// empty when the file is unusable.
std::string recyclePath(Bytes b);

// Recycle-bin origins: "<user folder>\<tag>" lowercased → origin path.
using recycleTable = std::unordered_map<std::string, std::string>;

// Folder name under which files with a broken parent chain are listed.
inline constexpr std::string_view kUnknownDir = "[위치 모름]";

// The working state of one NTFS volume; after a scan it keeps the geometry, the MFT extents,
// the record count and the cluster allocation bitmap.
struct ntfsVol {
  Disk* d = nullptr;  // null reads nothing: records and data come back empty
  ntfsGeo g;
  std::vector<Run> mft;                                // the MFT's extents, Off -1 = sparse
  int64_t nrec = 0;
  std::map<uint32_t, mftRec> recs;                     // base records by number
  std::map<uint32_t, std::vector<dataExt>> ext;        // extension-record extents by base number
  std::vector<uint8_t> bitmap;  // bit k of byte j is cluster 8j+k; set = in use
  std::unordered_map<uint32_t, std::string> paths;     // folder path cache by record number
  std::string root;
  uint8_t src = SrcNTFS;

  // One record by number with the fixup applied, or nothing.
  std::optional<std::vector<uint8_t>> readRec(int64_t num) const;
  // Reads the unnamed stream described by the extents, at most `limit` bytes.
  std::vector<uint8_t> readData(std::vector<dataExt> exts, int64_t limit) const;
  // Folder path of the directory a parent reference names.
  std::string dirPath(uint64_t ref, int depth = 0);
  // Turns the gathered records into files handed to the sink, in record-number order.
  // Non-directory records are released as they are handed over; directories stay for later
  // path lookups.
  void emit(ScanSink& sink);
  std::optional<recycleTable> recycleOrigins();
  void applyRecycleOrigin(FileEntry& e, const recycleTable& t) const;
  // True when any of the runs' clusters are marked in use (or lie outside the bitmap).
  bool runsAllocated(const std::vector<lrun>& runs) const;
  // A record's own extents followed by those of its extension records, sorted by first VCN.
  std::vector<dataExt> extentsOf(uint32_t num, const mftRec& r) const;
};

// Where the copy of the boot sector of an NTFS volume at [base, base + size) lies, or -1 when
// none parses. The copy sits in the volume's last sector: size - 512, or size - 4096 on a
// 4 KiB-sector volume (whose copy is a whole sector).
int64_t ntfsBackupBoot(Disk& d, int64_t base, int64_t size);

struct NTFSScan {
  std::shared_ptr<ntfsVol> vol;
  engErr err;
};
// Scans the NTFS volume at [base, base + size) of d (size lets the backup boot sector in the
// last sector be found; 0 skips it). Volume facts, phase, progress and files go to sink.
NTFSScan ScanNTFS(Disk& d, int64_t base, int64_t size, const std::string& root, ScanSink& sink);

}  // namespace kv
