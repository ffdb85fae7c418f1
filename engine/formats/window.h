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

}  // namespace kv
