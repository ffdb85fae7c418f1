// Internals shared by the FAT and exFAT readers, exposed for their tests: volume state, the
// allocation-table and bitmap helpers, name and time decoding.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/vs/fat_boot.h"
#include "engine/io/disk.h"
#include "engine/session/fields.h"
#include "engine/session/records.h"
#include "engine/session/sink.h"
#include "engine/base/bytes.h"

namespace kv {

// A run of consecutive clusters. Files are kept as cluster extents rather than one number
// per cluster so that a damaged entry claiming gigabytes costs a few bytes, not a huge list.
struct clusExt {
  uint32_t start = 0;
  uint32_t n = 0;
  bool operator==(const clusExt&) const = default;
};
void appendClus(std::vector<clusExt>& v, uint32_t c);
void appendExt(std::vector<clusExt>& v, uint32_t start, uint32_t n);
uint64_t clusCount(const std::vector<clusExt>& v);
// Byte runs on the disk of cluster extents; heap is the disk position of cluster 2.
std::vector<Run> clusRuns(const std::vector<clusExt>& v, int64_t heap, int64_t cs);

// One bit per cluster number with constant-time counting over ranges, so that grading and
// skipping over in-use clusters never walks a file cluster by cluster.
class clusterBits {
 public:
  void reset(uint64_t nbits);
  void set(uint64_t i);
  void finish();  // call after the last set(), before counting
  bool test(uint64_t i) const { return i < nbits_ && (w_[i >> 6] >> (i & 63) & 1); }
  uint64_t count(uint64_t a, uint64_t b) const;      // set bits in [a, b)
  uint64_t nextSet(uint64_t a, uint64_t b) const;    // first set bit in [a, b), else b
  uint64_t nextClear(uint64_t a, uint64_t b) const;  // first clear bit in [a, b), else b
  uint64_t size() const { return nbits_; }

 private:
  uint64_t rank(uint64_t i) const;  // set bits below i
  uint64_t nbits_ = 0;
  std::vector<uint64_t> w_;
  std::vector<uint64_t> pre_;
};

// Clusters already taken by one chain, kept as intervals: chains are mostly ascending runs.
class clusSeen {
 public:
  bool has(uint32_t c) const;
  void add(uint32_t c);

 private:
  std::map<uint32_t, uint32_t> iv_;  // start -> end (exclusive)
};

// Largest allocation table held in memory: 2^26 entries (256 MiB), enough for a 2 TiB volume
// of 32 KiB clusters. A table as large as FAT32 can address (2^28 entries, 1 GiB) would let one
// boot sector claim a gigabyte of memory. Entries past the cap, or past what the boot sector's
// table region and the disk actually hold, are never allocated; they read as free.
constexpr uint64_t kMaxTableEntries = uint64_t(1) << 26;

// Largest folder read into memory. A FAT folder holds at most 65,536 entries; an exFAT
// subfolder is walked only below 64 MiB, and the folders open along one path share a budget.
constexpr int64_t kMaxFATDirBytes = int64_t(65536) * 32;
constexpr int64_t kMaxExFATDirBytes = int64_t(64) << 20;
constexpr int64_t kExFATDirBudget = int64_t(256) << 20;

// Free space a quick scan reads looking for folder clusters the walk did not reach; a deep scan
// reads all of it. See README.md for the measurements behind the figure.
constexpr int64_t kQuickOrphanBytes = int64_t(64) << 20;
// Folder clusters held as lost-folder candidates at most; more than this many on one volume is
// not a folder tree but a pattern in someone's data.
constexpr size_t kMaxOrphanClusters = 65536;

// Whether a cluster of a FAT volume reads as a folder's entries: every slot up to the end mark
// is a plausible long-name part or short entry (name characters, attributes, dates and times,
// a first cluster inside the volume, a size the volume can hold, live long-name sets whose
// checksum matches their short entry), at least one short entry is there, and the rest of the
// cluster after an end mark is blank.
bool fatDirCluster(Bytes c, const fatGeo& g);
// The same for exFAT: every slot up to the end mark is a file or stream or name entry (live or
// deleted), and at least one whole entry set in the cluster carries a matching set checksum.
bool exfatDirCluster(Bytes c, uint64_t clusters);
// The checksum of an exFAT entry set starting at b[0] with `sec` secondary entries, computed
// as when every entry was in use (deletion clears the in-use bit of each type byte).
uint16_t exfatSetChecksum(Bytes b, unsigned sec);

// Reads len bytes at off; what cannot be read stays zero.
std::vector<uint8_t> readZero(Disk& d, int64_t off, int64_t len);

// Decodes `entries` FAT entries from the raw first table.
std::vector<uint32_t> decodeFAT(Bytes raw, int type, uint64_t entries);

struct lfnPart {
  uint8_t chk = 0;
  uint8_t ord = 0;  // sequence byte as stored (0x40 marks the last part); 0 when not known
  uint16_t u[13] = {};
};

std::string sfnName(Bytes ent, bool deleted);
uint8_t sfnChecksum(const uint8_t* name11);
// The long name of a short entry from the long-name parts before it (in on-disk order), or
// empty unless the set is whole: every part carries the short entry's checksum, live sequence
// numbers count down from the marked last part to 1, and a deleted set (whose sequence bytes
// the deletion mark overwrote) either ends in its terminator or shows the short name's
// extension, so that a set whose leading parts were overwritten is not taken as a name.
std::string longName(const std::vector<lfnPart>& parts, Bytes ent, bool deleted);
// Wall-clock seconds since 1970 of a civil date and time read as UTC; fields out of range roll
// over into the next unit. 0 when the year falls outside 1980..2100.
int64_t wallSeconds(int year, int month, int day, int hour, int minute, int second);
int64_t dosTime(uint16_t date, uint16_t time);
int64_t exTime(uint32_t ts);

// Grades deleted files that start where another deleted file starts at 2, with a note, when
// none of them was graded lower already.
void gradeSharedRuns(std::vector<FilePtr>& files);

struct fatVol {
  ScanSink* sink = nullptr;
  Disk* d = nullptr;
  int64_t base = 0;
  fatGeo g;
  std::vector<uint32_t> table;
  clusterBits used;  // table entry != 0
  std::string root;
  std::unordered_set<uint32_t> visited;
  std::unordered_set<uint32_t> dirSeen;        // every cluster read as a folder's
  std::map<uint32_t, std::string> dirPath;     // folder first cluster -> its path (0: root)
  std::vector<FilePtr> found;  // handed to the sink in walk order once the walk is over
  bool stopped = false;

  bool valid(uint64_t c) const { return c >= 2 && c < uint64_t(g.clusters) + 2; }
  uint32_t entry(uint64_t c) const { return c < table.size() ? table[c] : 0; }
  bool eoc(uint32_t v) const;
  int64_t clusOff(uint32_t c) const { return base + g.dataOff + (int64_t(c) - 2) * g.cs; }
  // Builds `used` from `table`; call after the table is in place.
  void indexTable();
  engErr loadTable();

  std::vector<uint32_t> chain(uint32_t first, uint64_t limit) const;
  void walk(uint32_t first, bool deleted, const std::string& path, int depth);
  void parseDir(Bytes b, const std::string& path, bool deleted, int depth);
  void fileRuns(FileEntry& e, uint32_t first, bool deleted) const;
  // Lists the files of free clusters that hold folder entries the walk did not reach.
  void findOrphans();
};

struct exfatVol {
  ScanSink* sink = nullptr;
  Disk* d = nullptr;
  int64_t base = 0;
  int64_t ss = 0, cs = 0;
  int64_t fatOff = 0, fatLen = 0, heapOff = 0;
  uint64_t clusters = 0;
  uint32_t rootClus = 0;
  std::vector<uint32_t> table;
  clusterBits bitmap;  // empty when the root folder has none
  bool haveBitmap = false;
  std::string root;
  std::unordered_set<uint32_t> visited;
  std::unordered_set<uint32_t> dirSeen;  // every cluster read as a folder's
  bool checkSums = false;                // take only entry sets whose checksum matches
  int64_t held = 0;  // folder bytes held by the walks in progress
  std::vector<FilePtr> found;  // handed to the sink in walk order once the walk is over
  bool stopped = false;

  bool valid(uint64_t c) const { return c >= 2 && c < clusters + 2; }
  uint32_t entry(uint64_t c) const { return c < table.size() ? table[c] : 0; }
  int64_t clusOff(uint32_t c) const { return base + heapOff + (int64_t(c) - 2) * cs; }

  std::vector<clusExt> followTable(uint32_t first, uint64_t limit) const;
  std::vector<clusExt> clusters_(uint32_t first, uint64_t len, bool contiguous, bool deleted) const;
  std::vector<uint8_t> readDir(uint32_t first, uint64_t len, bool contiguous, bool deleted, int64_t cap);
  void loadBitmap(Bytes rootDir);
  void walkDir(uint32_t first, uint64_t len, bool contiguous, bool deleted, bool isRoot, const std::string& path,
               int depth);
  void parseDir(Bytes b, bool deleted, const std::string& path, int depth);
  // Lists the files of free clusters that hold entry sets the walk did not reach.
  void findOrphans();
  // Fills Q and Note of a file from its clusters and the bitmap.
  void grade(FileEntry& e, const std::vector<clusExt>& cl, bool deleted) const;
};

}  // namespace kv
