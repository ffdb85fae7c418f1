// Deleted entries of FAT and exFAT volumes that claim the same start. The tables no longer say
// which file a freed cluster last belonged to: when a file was written over a deleted one's
// first cluster and then deleted too, both entries point at the same place and at most one of
// them still owns the bytes there.
//
// Only a shared first cluster counts. A deleted file's later clusters are a contiguous guess,
// and a guess running into the next file's start is what a fragmented file looks like, not a
// sign that either entry is stale. A shared start caps every deleted entry there at 2, whatever
// grade the others have: the one graded down for another reason may still be the one that owns
// the bytes, so neither can be called good. An entry already graded down keeps its own note,
// which names what was found against it.
#include <unordered_map>

#include "engine/fs/fat/fat_internal.h"

namespace kv {

void gradeSharedRuns(std::vector<FilePtr>& files) {
  std::unordered_map<int64_t, std::vector<size_t>> byStart;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& f = *files[i];
    if (f.Size > 0 && !f.Runs.empty() && f.Runs[0].Off >= 0) byStart[f.Runs[0].Off].push_back(i);
  }
  for (auto& [off, ids] : byStart) {
    if (ids.size() < 2) continue;
    for (size_t i : ids) {
      auto& f = *files[i];
      if (!f.Deleted || f.Q < 3) continue;
      f.Q = 2;
      f.Note = "다른 삭제 파일과 같은 영역을 가리킴";
    }
  }
}

}  // namespace kv
