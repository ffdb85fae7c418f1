// The deep-scan sweep: reads every sector of the given ranges for file signatures,
// pre-format NTFS records and boot sectors of lost partitions.
//
// Files: carver.cpp (the sweep, its recognition rows built from the format records, carved-file
// naming), old_records.cpp (records of a formatted-over MFT), lost_parts.cpp (boot sectors no
// table lists), dedupe.cpp (carved copies of metadata files). The formats' facts and carvers,
// and the window they read through, are in engine/formats.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/formats/formats.h"
#include "engine/vs/detect.h"
#include "engine/vs/fat_boot.h"
#include "engine/vs/ntfs_boot.h"
#include "engine/vs/partitions.h"
#include "engine/session/session.h"

namespace kv {

struct CarveOpts {
  std::array<bool, kCats> Cats{};
  bool FindParts = false;
};

// One boot sector met by the sweep.
struct partCand {
  int64_t off = 0;
  std::string fs;
  int64_t size = 0;
  std::vector<uint8_t> boot;
};

struct mftRec;
struct ntfsVol;

// An NTFS volume whose pre-format records the sweep keeps: those met in [vol's start, end), which
// finishOld lists under root.
struct preFormat {
  std::shared_ptr<ntfsVol> vol;
  int64_t end = 0;
  std::string root;
  std::vector<Run> mft;                             // the current MFT's extents, not old records
  std::map<uint32_t, std::shared_ptr<mftRec>> old;  // pre-format base records by number
};

// The sweep's rows are bits of a 32-bit mask: the records with a sweep test plus the sweep's
// own rows (pre-format records, boot sectors) must fit.
constexpr size_t kMaxSweepRows = 32;
size_t sweepRowCount();

struct carver {
  Session* s = nullptr;
  CarveOpts o;
  std::vector<preFormat> vols;
  std::vector<partCand> cands;

  // Files found through metadata, by start offset: the sweep does not list them again. The
  // entry is the longest file there (null for a live file the session dropped).
  struct known {
    int64_t size = 0;
    const FileEntry* f = nullptr;
    bool contiguous = false;  // its data is one stretch from the start
  };
  std::unordered_map<int64_t, known> fsStarts;
  // The last listed file whose end was taken on trust: the sweep goes on inside it and cuts it
  // where the next file starts.
  FilePtr open;
  int64_t openEnd = 0;
  std::map<std::string, int> count;  // per-extension counters for carved names
  std::map<std::pair<uint8_t, std::string>, FolderPath> folders;  // by category and extension
  absentMap absent;
  std::vector<uint8_t> winBuf;
  // Enabled recognition rows (bit = row) by a position's first byte, and the enabled rows
  // whose signature starts past the first byte, by the 4-byte word they test.
  struct wordTest {
    int at = 0;
    uint32_t word = 0;
    uint32_t rows = 0;
  };
  std::array<uint32_t, 256> rowsByFirst{};
  std::vector<wordTest> byWord;

  // Fills fsStarts and the dispatch from s, o and vols; carve() calls it.
  void arm();

  // Tests one sector position; returns the bytes to skip (0 when nothing was carved).
  int64_t check(Bytes b, int64_t off);
  // Keeps one pre-format record found at absolute offset off.
  void oldRec(int64_t off, Bytes b);
  // Ends the open file at off when it reaches past it (another file starts there).
  void cutOpen(int64_t off);
};

std::unique_ptr<carver> carve(Session& s, const std::vector<Run>& ranges, std::vector<preFormat> vols, const CarveOpts& o);
// A single volume's sweep: its pre-format records (when ntfs is set) are listed under
// "\[포맷 전 파일]".
std::unique_ptr<carver> carve(Session& s, const std::vector<Run>& ranges, std::shared_ptr<ntfsVol> ntfs, const CarveOpts& o);
// Lists the pre-format records kept by the sweep, volume by volume; returns how many files.
int finishOld(carver& c, Session& s);
// Whether a found file's data is one stretch of the disk from its start (no holes, no
// fragments): only then can bytes carved from its start be compared with it.
bool contiguousData(const FileEntry& f);
// Whether a carved result at the start of a file found through metadata is listed beside it
// (head: the sweep's bytes at that start).
bool keepBeside(const carver::known& k, const carveResult& res, Bytes head);
// Removes carved files that duplicate files found through metadata (deep scan).
void dedupeRaw(Session& s);
std::vector<Part> lostParts(Disk& d, const std::vector<partCand>& cands, const std::vector<Part>& known);
bool validStart(Disk& d, Bytes boot, const std::string& fs, int64_t start);

}  // namespace kv
