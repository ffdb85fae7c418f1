// Pre-format records: "FILE" blocks of an earlier MFT that a format left behind. Nothing is
// kept until the NTFS record decoder can be used here.
#include "engine/carve/carve.h"

namespace kv {

void carver::oldRec(int64_t, Bytes) {}

int finishOld(carver&, Session&) { return 0; }

}  // namespace kv
