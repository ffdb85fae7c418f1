// The raw AAC frame walker and the config parser. The first byte picks the config: with its
// top bit set, an AudioSpecificConfig of (byte & 7) bytes follows it; otherwise one of the
// common configs. The rest is the frame. A length past the bytes given is a finding.
#include <cstdlib>

#include "engine/repair/aac_frames.h"
#include "fuzz/fuzz.h"

KV_FUZZ_TARGET(aac_frames) {
  if (size < 1) return;
  static const uint8_t presets[][5] = {  // length, config
      {2, 0x12, 0x08},              // LC 44.1 kHz mono
      {2, 0x11, 0x90},              // LC 48 kHz stereo
      {2, 0x11, 0xb0},              // LC 48 kHz 5.1
      {2, 0x0a, 0x10},              // Main 44.1 kHz stereo
      {2, 0x22, 0x10},              // LTP 44.1 kHz stereo
      {2, 0x12, 0x0c},              // LC 44.1 kHz mono, 960-sample frames
      {2, 0x15, 0x88},              // LC 8 kHz mono
      {4, 0xeb, 0x92, 0x08, 0x00},  // parametric stereo, 22.05 kHz core, stereo layout
  };
  size_t skip = 1;
  kv::Bytes asc;
  if (data[0] & 0x80) {
    size_t n = data[0] & 7;
    if (size < 1 + n) return;
    asc = kv::Bytes(data + 1, n);
    skip += n;
  } else {
    const uint8_t* p = presets[data[0] % (sizeof presets / sizeof presets[0])];
    asc = kv::Bytes(p + 1, p[0]);
  }
  kv::aacConfig cfg;
  if (!kv::parseAudioSpecificConfig(asc, cfg)) return;
  kv::Bytes frame(data + skip, size - skip);
  if (kv::aacRawFrameLength(frame, cfg) > int64_t(frame.size())) std::abort();
}
