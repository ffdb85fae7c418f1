// Carved files whose first byte is also the first byte of a file found through metadata are
// the same file found twice; the metadata copy keeps its name, folder and fragments. A carved
// file stays beside it when it is more than the metadata file knows of: longer than a
// deleted, contiguous metadata file and graded whole (the metadata file is the first part of
// what is there now), or of a type that a deleted metadata file's first bytes do not match
// (its start was reused). The stale deleted entry is then graded as overwritten.
// One pass over the found files and one hash lookup per carved file; the first bytes are read
// (with no lock held) only for a carved file whose type differs from a deleted metadata file
// at the same start.
#include <unordered_map>

#include "engine/carve/carve.h"
#include "engine/formats/headok.h"

namespace kv {

namespace {

struct atStart {
  int64_t size = 0;                 // longest metadata file there
  bool staleCandidate = false;      // that file is deleted and its data one stretch
  std::vector<FileEntry*> deleted;  // deleted metadata files there
};

// Metadata files by start offset; the caller holds the session's lock.
std::unordered_map<int64_t, atStart> metaStarts(Session& s) {
  std::unordered_map<int64_t, atStart> starts;
  for (auto& f : s.Files)
    if (f->Src != SrcCarved)
      if (int64_t st = f->Start(); st >= 0) {
        atStart& a = starts[st];
        if (f->Size >= a.size) a.staleCandidate = f->Deleted && contiguousData(*f);
        a.size = std::max(a.size, f->Size);
        if (f->Deleted) a.deleted.push_back(f.get());
      }
  for (auto& [st, size] : s.droppedLive)
    if (st >= 0) {
      atStart& a = starts[st];
      if (size >= a.size) a.staleCandidate = false;
      a.size = std::max(a.size, size);
    }
  return starts;
}

// A deleted metadata file at the start whose type the carved file's type is not.
bool otherType(const FileEntry& carved, const atStart& a) {
  for (const FileEntry* m : a.deleted)
    if (FindFormat(m->Ext) != FindFormat(carved.Ext) && HeadOK(m->Ext, {}).known) return true;
  return false;
}

}  // namespace

void dedupeRaw(Session& s) {
  // The first bytes at starts where a carved file's type differs from a deleted metadata
  // file's, read before the write lock is taken.
  std::unordered_map<int64_t, std::vector<uint8_t>> heads;
  {
    std::vector<int64_t> want;
    {
      std::shared_lock lk(s.mu);
      auto starts = metaStarts(s);
      for (auto& f : s.Files)
        if (f->Src == SrcCarved)
          if (auto it = starts.find(f->Start()); it != starts.end() && otherType(*f, it->second)) want.push_back(f->Start());
    }
    if (s.D)
      for (int64_t st : want) heads[st] = s.D->Read(st, 64);
  }
  {
    std::unique_lock lk(s.mu);
    auto& Files = s.Files;
    auto& byID = s.byID;
    auto starts = metaStarts(s);
    // From the first removal on, IDs index byID so that they stay valid after compaction.
    if (!s.hasByID) {
      int32_t maxID = -1;
      for (auto& f : Files) maxID = std::max(maxID, f->ID);
      byID.assign(size_t(maxID + 1), nullptr);
      for (auto& f : Files)
        if (f->ID >= 0) byID[size_t(f->ID)] = f;
      s.hasByID = true;
    }
    auto keep = [&](const FileEntry& f, atStart& a) {
      std::vector<FileEntry*> stale;
      const bool longer = f.Size > a.size && a.staleCandidate && f.Q == 3 && f.Note.empty();
      if (longer) {
        stale = a.deleted;
      } else if (auto h = heads.find(f.Start()); h != heads.end()) {
        for (FileEntry* m : a.deleted)
          if (HeadCheck c = HeadOK(m->Ext, h->second); c.known && !c.ok) stale.push_back(m);
      }
      for (FileEntry* m : stale) {
        m->Q = 1;
        m->Note = "파일 앞부분이 다른 내용으로 바뀜(덮어씀)";
      }
      return longer || !stale.empty();
    };
    std::vector<FilePtr> kept, gone;
    kept.reserve(Files.size());
    for (auto& f : Files) {
      if (f->Src == SrcCarved) {
        auto it = starts.find(f->Start());
        if (it != starts.end() && !keep(*f, it->second)) {
          s.sel.erase(f->ID);
          if (f->ID >= 0 && size_t(f->ID) < byID.size()) byID[size_t(f->ID)] = nullptr;
          s.previewHash.erase(f->ID);
          gone.push_back(f);
          continue;
        }
      }
      kept.push_back(f);
    }
    Files.swap(kept);
    s.uncountRemovedLocked(gone);
  }
  s.markQueryStale();
}

}  // namespace kv
