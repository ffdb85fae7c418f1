// The photo, document and video repairers over damaged bytes. For pictures and documents the
// first byte picks the format, the rest is the file; for a video with a sample the first four
// bytes (little-endian) say how many of the rest are the damaged file, the sample follows it.
#include <algorithm>

#include "engine/repair/repairers.h"
#include "fuzz/fuzz.h"

KV_FUZZ_TARGET(repair_photo) {
  if (size < 1) return;
  static const char* const exts[] = {"jpg", "png", "bmp"};
  kv::RepairOut out;
  kv::RepairPhoto(kv::Bytes(data + 1, size - 1), exts[data[0] % 3], out);
}

KV_FUZZ_TARGET(repair_doc) {
  if (size < 1) return;
  kv::RepairOut out;
  kv::RepairDoc(kv::Bytes(data + 1, size - 1), data[0] % 2 ? "docx" : "pdf", out);
}

KV_FUZZ_TARGET(repair_mp4) {
  kv::RepairOut out;
  kv::RepairMP4(kv::Bytes(data, size), {}, out);
}

KV_FUZZ_TARGET(repair_mp4_ref) {
  if (size < 4) return;
  size_t split = size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16 | size_t(data[3]) << 24;
  split = std::min(split, size - 4);
  kv::RepairOut out;
  kv::RepairMP4(kv::Bytes(data + 4, split), kv::Bytes(data + 4 + split, size - 4 - split), out);
}
