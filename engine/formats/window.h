// The bounded window a carver reads the disk through, and what a carver answers.
// Every read is checked against the format's size limit and a byte budget charged per read,
// so a false or hostile header costs at most its budget and never allocates without bound.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/session/tables.h"
#include "engine/io/disk.h"

namespace kv {

// What a carver decides about one candidate start. It counts only when ok and size > 0.
struct carveResult {
  int64_t size = 0;
  std::string ext;
  uint8_t cat = 0;
  int64_t mtime = 0;   // capture time, local wall-clock seconds, 0 = unknown
  std::string extra;   // e.g. a camera model
  uint8_t q = 0;
  bool ok = false;
  // How far the carver's own reads back the size. `whole`: the structure was followed to its
  // end (an end marker, a directory or index that agrees, a checksum), so no other file can
  // start inside it and the sweep skips it. Otherwise only the first `sure` bytes are backed
  // by what was read (a declared size or a last chunk was taken on trust): the sweep goes on
  // testing after them and cuts the file where another one starts.
  bool whole = true;
  int64_t sure = 0;
  // The structure contradicts itself (a checksum, or sizes that do not add up): the file is
  // listed, graded partial whatever the sweep finds inside it.
  bool doubt = false;
  // The carver itself ended the file where another file starts, before its end marker.
  bool cut = false;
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
  // First relative position in [from, to) on a sector boundary of the disk where another
  // file strongly starts (strongStart), or -1. Reads through `at`, so the budget bounds it.
  int64_t nextStart(int64_t from, int64_t to);
};

// Whether the bytes at a position begin a file of a carved type beyond reasonable doubt:
// signatures long or structured enough that data inside another file does not match them by
// chance. Used where a carver must not run over another file's start.
bool strongStart(Bytes b);

}  // namespace kv
