// The photo and document repairers over damaged bytes. The first byte picks the format, the
// rest is the file.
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
