// The scan driver: one whole scan of a session's disk (whole disk or single volume), the
// per-volume dispatch, free extents from an allocation bitmap and the verify pass.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/session/session.h"
#include "engine/base/bytes.h"

namespace kv {

std::vector<Run> freeRuns(Bytes bitmap, int64_t base, int64_t clusterSize, int64_t clusters);
// Root folder name of partition p in a whole-disk scan ("\파티션N label (FS)"), in Korean.
std::string partRootName(const Part& p);

}  // namespace kv
