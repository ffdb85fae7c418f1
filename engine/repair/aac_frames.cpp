#include "engine/repair/aac_frames.h"

namespace kv {

bool parseAudioSpecificConfig(Bytes, aacConfig&) { return false; }

int64_t aacRawFrameLength(Bytes, const aacConfig&) { return -1; }

}  // namespace kv
