// Video repair. Not built yet: every video item fails with a note that says so, so that the
// work list, the command line and the page already treat videos like the other kinds.
#include "engine/repair/repairers.h"

namespace kv {

engErr RepairMP4(Bytes, Bytes, RepairOut&) { return repairErr("영상 수리는 아직 지원하지 않습니다"); }

}  // namespace kv
