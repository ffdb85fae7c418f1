// FileEntry's derived figures; pure functions of the entry's extents.
#include "engine/session/records.h"

namespace kv {

int64_t FileEntry::Start() const {
  for (auto& r : Runs)
    if (r.Off >= 0) return r.Off;
  return -1;
}

int FileEntry::Frags() const {
  int n = 0;
  int64_t end = -1;
  for (auto& r : Runs) {
    if (r.Off < 0) continue;
    if (r.Off != end) ++n;
    end = r.Off + r.Len;
  }
  return n;
}

}  // namespace kv
