// Filtering, sorting, the query cache and paging. The cache keeps one sorted list of entry
// pointers per session, so paging through a million results copies no entry and re-filters
// nothing; it is dropped when the query (other than its window), the file count, or an
// entry's quality or note changes.
#include <algorithm>
#include <numeric>
#include <tuple>

#include "engine/results/query.h"
#include "engine/results/listing.h"
#include "engine/base/textcase.h"
#include "engine/base/checked.h"

namespace kv {

namespace {

using FileList = std::vector<FilePtr>;

// The entry with this ID. IDs index Files until duplicates are first removed, then byID.
FilePtr byIndexLocked(const Session& s, int32_t id) {
  const auto& v = s.hasByID ? s.byID : s.Files;
  if (id < 0) return nullptr;
  if (size_t(id) < v.size() && v[size_t(id)] && v[size_t(id)]->ID == id) return v[size_t(id)];
  if (s.hasByID) return nullptr;
  // A list whose IDs do not follow its positions (restored from elsewhere) is still in ID order.
  auto it = std::lower_bound(s.Files.begin(), s.Files.end(), id, [](const FilePtr& f, int32_t v) { return f->ID < v; });
  return it != s.Files.end() && (*it)->ID == id ? *it : nullptr;
}

std::array<size_t, 3> selKey(const Session& s) { return {s.sel.size(), s.Files.size(), s.byID.size()}; }

std::pair<int64_t, int64_t> countSel(const Session& s) {
  int64_t n = 0, bytes = 0;
  for (auto& [id, on] : s.sel) {
    if (!on) continue;
    if (FilePtr f = byIndexLocked(s, id)) ++n, bytes = satAdd(bytes, f->Size);
  }
  return {n, bytes};
}

// The selection's count and bytes for a caller holding mu shared: the kept figures when they
// still fit, else a full count that is kept for the next page. Readers share mu, so they
// update the figures under qcMu; writers hold mu exclusively and need no more.
std::pair<int64_t, int64_t> selCountsShared(Session& s) {
  auto key = selKey(s);
  {
    std::lock_guard g(s.qcMu);
    if (s.selAt == key) return {s.selN, s.selBytes};
  }
  auto r = countSel(s);
  std::lock_guard g(s.qcMu);
  std::tie(s.selN, s.selBytes) = r;
  s.selAt = key;
  return r;
}

// Ticks or unticks one file, keeping the figures (caller holds mu exclusively and the figures
// are current).
void tickLocked(Session& s, const FileEntry& f, bool on) {
  if (on) {
    auto [it, fresh] = s.sel.try_emplace(f.ID, true);
    if (!fresh && it->second) return;
    it->second = true;
    s.selN++;
    s.selBytes = satAdd(s.selBytes, f.Size);
  } else {
    auto it = s.sel.find(f.ID);
    if (it == s.sel.end()) return;
    if (it->second) {
      s.selN--;
      s.selBytes = satAdd(s.selBytes, -f.Size);
    }
    s.sel.erase(it);
  }
}

// Runs a change of the selection with current figures and stores them afterwards.
template <class F>
std::pair<int64_t, int64_t> changeSelLocked(Session& s, F&& change) {
  if (s.selAt != selKey(s)) std::tie(s.selN, s.selBytes) = countSel(s);
  change();
  s.selAt = selKey(s);
  return {s.selN, s.selBytes};
}

FileList filterLocked(const Session& s, const Query& q) {
  QueryPlan p = newQueryPlan(q, s.dirAlias);
  FileList out;
  // Room for every file up front: growing by doubling would briefly hold one and a half
  // copies of a list of millions. A result much smaller than that gives the room back.
  out.reserve(s.Files.size());
  for (auto& f : s.Files)
    if (match(p, *f)) out.push_back(f);
  if (out.size() < out.capacity() / 2) out.shrink_to_fit();
  return out;
}

Query cacheKey(const Query& q) {
  Query k = q;
  k.Offset = 0;
  k.Limit = 0;
  return k;
}

struct Result {
  std::shared_ptr<const FileList> list;
  int64_t size = 0;
};

// The cached result when it answers q (caller holds mu; takes qcMu).
Result cachedLocked(Session& s, const Query& key) {
  std::lock_guard g(s.qcMu);
  if (s.qcOK && s.qcKey && *s.qcKey == key && s.qcN == s.Files.size()) return {s.qcList, s.qcSize};
  return {};
}

// The filtered, sorted result of q, from the cache or computed and cached (caller holds mu).
Result resultLocked(Session& s, const Query& q) {
  Query key = cacheKey(q);
  if (auto hit = cachedLocked(s, key); hit.list) return hit;
  auto list = std::make_shared<FileList>(filterLocked(s, q));
  sortFiles(*list, q.Sort, q.Desc);
  Result r{list, 0};
  for (auto& f : *list) r.size = satAdd(r.size, f->Size);
  std::lock_guard g(s.qcMu);
  s.qcKey = std::make_shared<const Query>(key);
  s.qcList = r.list;
  s.qcSize = r.size;
  s.qcOK = true;
  s.qcN = s.Files.size();
  return r;
}

// The [Offset, Offset+Limit) window of a list, with both ends clamped.
std::pair<size_t, size_t> window(size_t total, const Query& q) {
  int64_t lim = q.Limit < 1 ? kDefaultLimit : q.Limit;
  int64_t from = std::max<int64_t>(q.Offset, 0);
  int64_t to = std::min<int64_t>(from + lim, int64_t(total));
  if (from >= to) return {0, 0};
  return {size_t(from), size_t(to)};
}

}  // namespace

QueryPlan newQueryPlan(const Query& q, const std::map<std::string, std::vector<std::string>>& dirAlias) {
  QueryPlan p;
  p.q = &q;
  if (q.Ext == kNoExt) {
    p.noExt = true;
  } else if (!q.Ext.empty()) {
    std::string_view e = trimSpace(q.Ext);
    if (!e.empty() && e[0] == '.') e.remove_prefix(1);
    p.ext = lowerText(e);
    p.anyExt = false;
  }
  p.search = newSearchPlan(q.Search, dirAlias);
  p.scope = newScopePlan(q.ScopeDir, dirAlias);
  return p;
}

bool match(const QueryPlan& p, const FileEntry& f) {
  const Query& q = *p.q;
  if (q.DelOnly && !f.Deleted) return false;
  if (q.Cat >= 0 && f.Cat != q.Cat) return false;
  if (f.Q < q.MinQ) return false;
  if (f.Size < q.MinSize) return false;
  if (q.MaxSize >= 1 && f.Size > q.MaxSize) return false;
  if (p.noExt) {
    if (!f.Ext.empty()) return false;
  } else if (!p.anyExt && lowerText(f.Ext) != p.ext) {
    return false;
  }
  if (q.DateFrom > 0 && (f.MTime < 1 || f.MTime < q.DateFrom)) return false;
  if (q.DateTo > 0 && (f.MTime < 1 || f.MTime > q.DateTo)) return false;
  if (!matchScopeDir(f, p.scope)) return false;
  if (q.Src >= 1 && f.Src != q.Src) return false;
  if (q.Sub) {
    if (!q.Dir.empty() && f.Dir != q.Dir &&
        !(f.Dir.size() > q.Dir.size() && f.Dir[q.Dir.size()] == '\\' && f.Dir.compare(0, q.Dir.size(), q.Dir) == 0))
      return false;
  } else if (f.Dir != q.Dir) {
    return false;
  }
  return matchSearch(f, p.search);
}

bool isSortKey(const std::string& key) { return key == "size" || key == "time" || key == "q" || key == "ext" || key == "dir" || key == "name"; }

void sortFiles(std::vector<FilePtr>& files, const std::string& key, bool desc) {
  auto sortBy = [&](auto less) {
    if (desc) std::stable_sort(files.begin(), files.end(), [&](const FilePtr& a, const FilePtr& b) { return less(*b, *a); });
    else std::stable_sort(files.begin(), files.end(), [&](const FilePtr& a, const FilePtr& b) { return less(*a, *b); });
  };
  if (key == "size") return sortBy([](const FileEntry& a, const FileEntry& b) { return a.Size < b.Size; });
  if (key == "time") return sortBy([](const FileEntry& a, const FileEntry& b) { return a.MTime < b.MTime; });
  if (key == "q") return sortBy([](const FileEntry& a, const FileEntry& b) { return a.Q < b.Q; });
  if (key == "ext") return sortBy([](const FileEntry& a, const FileEntry& b) { return a.Ext < b.Ext; });
  if (key == "dir") return sortBy([](const FileEntry& a, const FileEntry& b) { return a.Dir < b.Dir; });
  // By lower-cased name. Most names are their own lower-cased form and are compared where they
  // are; the others are lowered once, not once per comparison, into one block of text that is
  // never reallocated (lowering never lengthens a name), so views into it stay valid.
  auto needsLower = [](std::string_view n) {
    for (char c : n)
      if ((c >= 'A' && c <= 'Z') || uint8_t(c) >= 0x80) return true;
    return false;
  };
  constexpr uint32_t kOwn = UINT32_MAX;
  size_t room = 0;
  for (auto& f : files)
    if (needsLower(f->Name)) room += f->Name.size();
  std::string low;
  low.reserve(room);
  std::vector<uint32_t> at(room ? files.size() : 0, kOwn);
  for (size_t i = 0; room && i < files.size(); ++i) {
    if (!needsLower(files[i]->Name)) continue;
    size_t from = low.size();
    appendLower(low, files[i]->Name);
    if (std::string_view(low).substr(from) == files[i]->Name) low.resize(from);
    else at[i] = uint32_t(from);
  }
  // A lowered key runs up to the next lowered one's start; keys are appended in file order.
  std::vector<uint32_t> end(at.size(), 0);
  for (size_t i = at.size(), next = low.size(); i-- > 0;)
    if (at[i] != kOwn) end[i] = uint32_t(next), next = at[i];
  auto keyOf = [&](uint32_t i) {
    if (at.empty() || at[i] == kOwn) return std::string_view(files[i]->Name);
    return std::string_view(low).substr(at[i], end[i] - at[i]);
  };
  auto before = [&](uint32_t a, uint32_t b) { return desc ? keyOf(b) < keyOf(a) : keyOf(a) < keyOf(b); };
  // A listing usually comes in name order already (a directory's own order): then nothing moves.
  bool sorted = true;
  for (uint32_t i = 1; i < files.size() && sorted; ++i) sorted = !before(i, i - 1);
  if (sorted) return;
  std::vector<uint32_t> idx(files.size());
  std::iota(idx.begin(), idx.end(), 0u);
  std::stable_sort(idx.begin(), idx.end(), before);
  // Into place by following the permutation's cycles: no second list.
  for (size_t i = 0; i < idx.size(); ++i) {
    if (idx[i] == i) continue;
    FilePtr hold = std::move(files[i]);
    size_t j = i;
    while (idx[j] != i) {
      size_t k = idx[j];
      files[j] = std::move(files[k]);
      idx[j] = uint32_t(j);
      j = k;
    }
    files[j] = std::move(hold);
    idx[j] = uint32_t(j);
  }
}

Row rowOf(const FileEntry& f) {
  Row r;
  r.ID = f.ID;
  r.Name = f.Name;
  r.Dir = f.Dir;
  r.Size = f.Size;
  r.MTime = f.MTime;
  r.Cat = f.Cat;
  r.Ext = f.Ext;
  r.Q = f.Q;
  r.Del = f.Deleted;
  r.Src = f.Src;
  // Notes are stored in Korean and follow the language of the moment, also from the cache.
  if (!f.Note.empty()) r.Note = L(f.Note);
  return r;
}

Page Session::Query(const kv::Query& q) {
  std::shared_lock lk(mu);
  auto [list, size] = resultLocked(*this, q);
  Page pg;
  pg.Total = int(list->size());
  pg.Size = size;
  auto [from, to] = window(list->size(), q);
  pg.Rows.reserve(to - from);
  for (size_t i = from; i < to; ++i) {
    const FileEntry& f = *(*list)[i];
    Row r = rowOf(f);
    auto s = sel.find(f.ID);
    r.Sel = s != sel.end() && s->second;
    pg.Rows.push_back(std::move(r));
  }
  auto [n, bytes] = selCountsShared(*this);
  pg.SelCount = int(n);
  pg.SelSize = bytes;
  return pg;
}

std::vector<FilePtr> Session::QueryFiles(const kv::Query& q) {
  std::shared_lock lk(mu);
  auto list = resultLocked(*this, q).list;
  auto [from, to] = window(list->size(), q);
  return std::vector<FilePtr>(list->begin() + std::ptrdiff_t(from), list->begin() + std::ptrdiff_t(to));
}

std::shared_ptr<const std::vector<FilePtr>> QueryList(Session& s, const Query& q) {
  std::shared_lock lk(s.mu);
  auto list = resultLocked(s, q).list;
  auto [from, to] = window(list->size(), q);
  if (from == 0 && to == list->size()) return list;
  return std::make_shared<const FileList>(list->begin() + std::ptrdiff_t(from), list->begin() + std::ptrdiff_t(to));
}

std::pair<int64_t, int64_t> Session::Select(const std::vector<int32_t>& ids, bool on) {
  std::unique_lock lk(mu);
  return changeSelLocked(*this, [&] {
    for (int32_t id : ids)
      if (FilePtr f = byIndexLocked(*this, id)) tickLocked(*this, *f, on);
  });
}

std::pair<int64_t, int64_t> Session::SelectQuery(bool on, const kv::Query& q) {
  std::unique_lock lk(mu);
  // The view being ticked was usually just listed: reuse its cached result when it matches.
  auto hit = cachedLocked(*this, cacheKey(q)).list;
  FileList fresh;
  if (!hit) fresh = filterLocked(*this, q);
  return changeSelLocked(*this, [&] {
    for (auto& f : hit ? *hit : fresh) tickLocked(*this, *f, on);
  });
}

std::pair<int64_t, int64_t> Session::SelCounts() {
  std::shared_lock lk(mu);
  return selCountsShared(*this);
}

void Session::ClearSel() {
  std::map<int32_t, bool> old;
  std::unique_lock lk(mu);
  sel.swap(old);
  selN = selBytes = 0;
  selAt = selKey(*this);
}

std::vector<FilePtr> Session::Selected() {
  std::shared_lock lk(mu);
  std::vector<FilePtr> out;
  for (auto& [id, on] : sel)
    if (on)
      if (FilePtr f = byIndexLocked(*this, id)) out.push_back(std::move(f));
  return out;
}

FilePtr Session::File(int32_t id) {
  std::shared_lock lk(mu);
  return byIndexLocked(*this, id);
}

}  // namespace kv
