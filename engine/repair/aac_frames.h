// Raw AAC frames as an MP4 media box stores them: no ADTS header, no sync word, one frame after
// another. Only the bitstream itself says where a frame ends, so rebuilding a lost sound-track
// index has to walk each frame's syntax to learn its length.
#pragma once
#include <cstdint>

#include "engine/base/bytes.h"

namespace kv {

struct aacConfig {
  int objectType = 0, sampleRateIndex = -1, sampleRate = 0, channels = 0;
  int frameLength = 1024;  // 960 when the config's frame-length flag is set
};

// The AudioSpecificConfig (the decoder-specific info of an "esds" box). False for object types
// whose frames this parser cannot walk (anything but an LC core) and for malformed configs.
bool parseAudioSpecificConfig(Bytes asc, aacConfig& out);

// Bytes of the raw frame at d[0] up to and including its end element and byte alignment, or -1
// when d does not start with a valid frame under cfg (a syntax violation, a read past d's end,
// an element the channel count does not allow, an absurd element count).
int64_t aacRawFrameLength(Bytes d, const aacConfig& cfg);

}  // namespace kv
