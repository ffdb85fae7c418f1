// LZNT1 decompression into an output buffer whose size the input chooses.
#include <vector>

#include "engine/fs/ntfs/lznt1.h"
#include "fuzz/fuzz.h"

KV_FUZZ_TARGET(lznt1) {
  if (size < 2) return;
  size_t outLen = (size_t(data[0]) | size_t(data[1] & 0x0F) << 8) * 16 + 1;  // up to 64 KiB
  std::vector<uint8_t> out(outLen, 0);
  size_t end = kv::lznt1(kv::Bytes(data + 2, size - 2), out);
  if (end > out.size()) __builtin_trap();
}
