// The scan summary and the newest-deleted list the page shows while a scan runs.
#include <algorithm>

#include "engine/results/query.h"
#include "engine/base/checked.h"

namespace kv {

namespace {
constexpr int kLiveDefault = 100, kLiveMax = 500;
}  // namespace

// A limit of zero or below gives 100 rows and anything above 500 is cut to 500, so a limit of 800
// returns at most 500 rows.
LiveDelPage Session::LiveDeleted(const std::string& search, int cat, int limit) {
  size_t n = limit <= 0 ? kLiveDefault : size_t(std::min(limit, kLiveMax));
  LiveDelPage pg;
  std::shared_lock lk(mu);
  SearchPlan plan = newSearchPlan(search, dirAlias);
  // Walks Files from the back, so the most recently added entries come first; Total counts every
  // match while Rows stops filling at n.
  for (auto it = Files.rbegin(); it != Files.rend(); ++it) {
    const FileEntry& f = **it;
    if (!f.Deleted || (cat >= 0 && f.Cat != cat) || !matchSearch(f, plan)) continue;
    pg.Total++;
    if (pg.Rows.size() < n) pg.Rows.push_back({f.ID, f.Name, f.Dir, f.Size, f.Cat, f.Ext, f.Src});
  }
  return pg;
}

kv::Summary Session::Summary() {
  kv::Summary sm;
  std::shared_lock lk(mu);
  for (auto& fp : Files) {
    const FileEntry& f = *fp;
    // A category at or above kCats is counted under category 0.
    uint8_t c = f.Cat < kCats ? f.Cat : 0;
    sm.Total++;
    sm.ByCat[c]++;
    // A Src outside BySrc's range still counts in Total and ByCat but in no source bucket; the
    // same holds for Q in ByQ below.
    if (f.Src < sm.BySrc.size()) sm.BySrc[f.Src]++;
    if (!f.Deleted) continue;
    sm.Deleted++;
    sm.DelByCat[c]++;
    if (f.Q < sm.ByQ.size()) sm.ByQ[f.Q]++;
    sm.DelSize = satAdd(sm.DelSize, f.Size);
  }
  sm.Parts = Parts;
  for (auto& p : sm.Parts) p.Type = L(p.Type);
  sm.Info = TranslateVolInfo(VolInfo);
  sm.Log = Log;
  // The lock is released before asking D for its bad count, so that call never holds mu.
  lk.unlock();
  if (D) sm.Bad = D->BadCount();
  return sm;
}

}  // namespace kv
