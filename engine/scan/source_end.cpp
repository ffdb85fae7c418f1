#include "engine/scan/source_end.h"

#include <algorithm>

#include "engine/vs/detect.h"

namespace kv {

void noteCutVolume(Session& s, int64_t base, const std::string& fs) {
  if (fs.empty() || !s.D) return;
  int64_t have = s.D->Size();
  int64_t claim = bootSize(s.D->Read(base, 512), fs);
  // Images of a partition often lack the last sectors the boot sector counts (a backup boot
  // sector, alignment) that no file uses; only a shortfall beyond that is a cut worth a line.
  // Files past the end are graded by gradePastEnd whatever the shortfall.
  constexpr int64_t kSlack = 64 << 10;
  if (claim <= 0 || base > have || claim - (have - base) <= kSlack) return;
  s.logLine(Lf("볼륨 크기 %d바이트 중 %d바이트만 원본에 있습니다 (잘린 이미지). 끝을 넘는 파일은 복구할 수 없습니다", claim,
               have - base));
}

void gradePastEnd(Session& s) {
  if (!s.D) return;
  const int64_t end = s.D->Size();
  bool changed = false;
  {
    std::unique_lock lk(s.mu);
    for (auto& f : s.Files) {
      if (!f->Res.empty() || f->Size <= 0) continue;
      int64_t need = f->Size, inside = 0, past = 0;
      for (auto& r : f->Runs) {
        if (need <= 0) break;
        int64_t n = std::min(r.Len, need);
        need -= n;
        if (r.Off < 0 || n <= 0) continue;  // holes read as zeros
        int64_t in = r.Off >= end ? 0 : std::min(n, end - r.Off);
        inside += in;
        past += n - in;
      }
      if (past <= 0) continue;
      f->Q = 1;
      f->Note = inside > 0 ? "원본 끝에서 잘려 일부만 복구할 수 있음" : "데이터가 원본 끝을 넘어 복구할 수 없음";
      changed = true;
    }
  }
  if (changed) s.markQueryStale();
}

void dropPastRange(Session& s, int64_t end) {
  {
    std::unique_lock lk(s.mu);
    auto past = [end](const FilePtr& f) { return f->Res.empty() && f->Start() >= end; };
    if (std::none_of(s.Files.begin(), s.Files.end(), past)) return;
    // As in dedupeRaw: from the first removal on, IDs index byID.
    if (!s.hasByID) {
      int32_t maxID = -1;
      for (auto& f : s.Files) maxID = std::max(maxID, f->ID);
      s.byID.assign(size_t(maxID + 1), nullptr);
      for (auto& f : s.Files)
        if (f->ID >= 0) s.byID[size_t(f->ID)] = f;
      s.hasByID = true;
    }
    std::vector<FilePtr> kept, gone;
    kept.reserve(s.Files.size());
    for (auto& f : s.Files) {
      if (past(f)) {
        s.sel.erase(f->ID);
        if (f->ID >= 0 && size_t(f->ID) < s.byID.size()) s.byID[size_t(f->ID)] = nullptr;
        s.previewHash.erase(f->ID);
        gone.push_back(f);
        continue;
      }
      kept.push_back(f);
    }
    s.Files.swap(kept);
    s.uncountRemovedLocked(gone);
  }
  s.markQueryStale();
}

}  // namespace kv
