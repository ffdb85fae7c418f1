// Raw AAC frames as an MP4 media box stores them: no ADTS header, no sync word, one frame after
// another. Only the bitstream itself says where a frame ends, so rebuilding a lost sound-track
// index has to walk each frame's syntax to learn its length.
#pragma once
#include <cstdint>

#include "engine/base/bytes.h"

namespace kv {

struct aacConfig {
  // objectType as signalled: 1 Main, 2 LC, 4 LTP, or 5/29 (band replication, parametric stereo)
  // over an LC core. sampleRate is the core's rate and sampleRateIndex its table (0-12, also
  // for a rate given explicitly), so frameLength samples at sampleRate is one frame's duration.
  int objectType = 0, sampleRateIndex = -1, sampleRate = 0, channels = 0;
  int frameLength = 1024;  // 960 when the config's frame-length flag is set
  // The config's channel layout (0: given by a program config element); -1 when unknown, and
  // then a channel count of 1-6 or 8 implies the usual layout.
  int channelConfig = -1;
};

// The AudioSpecificConfig (the decoder-specific info of an "esds" box). False for object types
// whose frames this parser cannot walk (anything but an LC core) and for malformed configs.
bool parseAudioSpecificConfig(Bytes asc, aacConfig& out);

// Bytes of the raw frame at d[0] up to and including its end element and byte alignment, or -1
// when d does not start with a valid frame under cfg (a syntax violation, a read past d's end,
// an element the channel layout does not allow, an absurd element count). Never more than
// d.size(); linear in the frame's length.
int64_t aacRawFrameLength(Bytes d, const aacConfig& cfg);

}  // namespace kv
