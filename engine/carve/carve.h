// The deep-scan sweep: reads every sector of the given ranges for file signatures,
// pre-format NTFS records and boot sectors of lost partitions.
//
// Files: carver.cpp (the sweep, the recognition table, carved-file naming), win.cpp (the
// bounded window carvers read through), carve_pictures.cpp, carve_documents.cpp and
// carve_media.cpp (the carvers by family), old_records.cpp (records of a formatted-over MFT),
// lost_parts.cpp (boot sectors no table lists), dedupe.cpp (carved copies of metadata files).
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/fs/detect.h"
#include "engine/fs/fat/boot.h"
#include "engine/fs/ntfs/boot.h"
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

// What a carver decides about one candidate start. It counts only when ok and size > 0.
struct carveResult {
  int64_t size = 0;
  std::string ext;
  uint8_t cat = 0;
  int64_t mtime = 0;   // capture time, local wall-clock seconds, 0 = unknown
  std::string extra;   // e.g. a camera model
  uint8_t q = 0;
  bool ok = false;
};

// A successful carve of size bytes.
inline carveResult carveOK(int64_t size, std::string ext, uint8_t cat, uint8_t q = 3) {
  carveResult r;
  r.size = size;
  r.ext = std::move(ext);
  r.cat = cat;
  r.q = q;
  r.ok = true;
  return r;
}

// Per search pattern, one absolute disk range [lo, hi) in which no occurrence of the pattern
// starts. Shared by every window of a sweep so that close candidates (many "%PDF-" headers
// before one "%%EOF") do not repeat the same long search.
struct absentMap {
  struct span {
    int64_t lo = 0, hi = 0;
  };
  std::map<std::string, span, std::less<>> m;
};

// A bounded view of the disk from one candidate start. Positions are relative to `base`.
// Every read is checked against the type's size limit and a byte budget, so a false or
// hostile header cannot make a carver read or allocate without bound.
struct win {
  Disk* disk = nullptr;
  int64_t base = 0;
  int64_t limit = 0;     // largest relative end a carver may look at
  int64_t minRead = 256 << 10;
  int64_t budget = 0;
  int64_t used = 0;
  absentMap* absent = nullptr;
  // The bytes last read, at relative position bufAt. Owned by the sweep and reused.
  std::vector<uint8_t>* buf = nullptr;
  int64_t bufAt = -1;
  int64_t bufLen = 0;

  // n bytes at relative position p, or nothing when the read is refused.
  std::optional<Bytes> at(int64_t p, int64_t n);
  // First position in [from, to) where the pattern starts and fits before `to` (capped at the
  // limit), or -1; consults and updates the absent map.
  int64_t find(std::string_view pat, int64_t from, int64_t to);
  // The same search without the absent map. `searched` (optional) receives the relative end
  // up to which the search really looked.
  int64_t find2(std::string_view pat, int64_t from, int64_t to, int64_t* searched = nullptr);
  // Relative end of readable data: the limit or the disk's end, whichever comes first.
  int64_t end() const;
};

struct mftRec;
struct ntfsVol;

struct carver {
  Session* s = nullptr;
  CarveOpts o;
  std::shared_ptr<ntfsVol> ntfs;
  std::vector<partCand> cands;

  std::unordered_set<int64_t> fsStarts;
  std::map<uint32_t, std::shared_ptr<mftRec>> old;  // pre-format base records by number
  std::vector<Run> mftSet;
  std::map<std::string, int> count;  // per-extension counters for carved names
  absentMap absent;
  std::vector<uint8_t> winBuf;
  // Enabled recognition rows by a position's first byte, and whether "ftyp" at 4 is tested.
  std::array<uint16_t, 256> rowsByFirst{};
  bool ftypOn = false;

  // Fills fsStarts, mftSet and the dispatch from s, o and ntfs; carve() calls it.
  void arm();

  // Tests one sector position; returns the bytes to skip (0 when nothing was carved).
  int64_t check(Bytes b, int64_t off);
  // Keeps one pre-format record found at absolute offset off.
  void oldRec(int64_t off, Bytes b);
};

std::unique_ptr<carver> carve(Session& s, const std::vector<Run>& ranges, std::shared_ptr<ntfsVol> ntfs, const CarveOpts& o);
int finishOld(carver& c, Session& s);
// Removes carved files that duplicate files found through metadata (deep scan).
void dedupeRaw(Session& s);
std::vector<Part> lostParts(Disk& d, const std::vector<partCand>& cands, const std::vector<Part>& known);
bool validStart(Disk& d, Bytes boot, const std::string& fs, int64_t start);

// Carvers. Each follows its format's own structure to the file's end.
carveResult carveJPEG(win& w);
carveResult carvePNG(win& w);
carveResult carveGIF(win& w);
carveResult carveBMP(Bytes b);
carveResult carvePDF(win& w);
carveResult carveZIP(win& w);
carveResult carveOLE(win& w);
carveResult carveBMFF(win& w);
carveResult carveRIFF(win& w);
carveResult carveMP3(win& w);
carveResult carveMKV(win& w);
// A 7z archive from its signature header alone; diskLeft = bytes from the start to the disk end.
carveResult carve7z(Bytes b, int64_t diskLeft);

struct exifFacts {
  int64_t time = 0;  // local wall-clock seconds, 0 = none
  std::string model;
};
exifFacts exifInfo(Bytes app1);

struct vintVal {
  int64_t value = 0;  // -1 for the reserved all-ones (unknown size)
  int len = 0;
  bool ok = false;
};
vintVal vint(Bytes b);

}  // namespace kv
