// Carved files whose first byte is also the first byte of a file found through metadata are
// the same file found twice; the metadata copy keeps its name, folder and fragments.
// One pass over the found files and one hash lookup per carved file; nothing is read.
#include <unordered_set>

#include "engine/carve/carve.h"

namespace kv {

void dedupeRaw(Session& s) {
  {
    std::unique_lock lk(s.mu);
    auto& Files = s.Files;
    auto& byID = s.byID;
    std::unordered_set<int64_t> starts;
    for (auto& f : Files)
      if (f->Src != SrcCarved)
        if (int64_t st = f->Start(); st >= 0) starts.insert(st);
    // From the first removal on, IDs index byID so that they stay valid after compaction.
    if (!s.hasByID) {
      int32_t maxID = -1;
      for (auto& f : Files) maxID = std::max(maxID, f->ID);
      byID.assign(size_t(maxID + 1), nullptr);
      for (auto& f : Files)
        if (f->ID >= 0) byID[size_t(f->ID)] = f;
      s.hasByID = true;
    }
    std::vector<FilePtr> kept;
    kept.reserve(Files.size());
    for (auto& f : Files) {
      if (f->Src == SrcCarved && starts.count(f->Start())) {
        s.sel.erase(f->ID);
        if (f->ID >= 0 && size_t(f->ID) < byID.size()) byID[size_t(f->ID)] = nullptr;
        s.previewHash.erase(f->ID);
        continue;
      }
      kept.push_back(f);
    }
    Files.swap(kept);
    s.recountProgLocked();
  }
  s.markQueryStale();
}

}  // namespace kv
