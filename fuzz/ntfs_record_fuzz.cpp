// One MFT record: the update-sequence fixup, record decoding, run lists, the sweep's record
// test and recycle-bin index files.
#include <vector>

#include "engine/fs/ntfs/ntfs.h"
#include "fuzz/fuzz.h"

KV_FUZZ_TARGET(ntfs_record) {
  kv::Bytes in(data, size);
  kv::looksMFTRecord(in);
  kv::decodeRuns(in);
  kv::recyclePath(in);
  std::vector<uint8_t> rec(data, data + std::min<size_t>(size, 4096));
  bool fixed = kv::ntfsFixup(rec);
  // Decode both with and without a valid fixup: pre-format records are decoded after the
  // fixup, but a record whose fixup fails must still never be read out of bounds.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0 && !fixed) continue;
    auto r = kv::parseRec(pass == 0 ? kv::Bytes(rec) : in, 7);
    if (!r) continue;
    kv::bestName(*r);
  }
}
