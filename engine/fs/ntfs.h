// NTFS volume reader: finds the live and deleted files an MFT still describes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/errors.h"
#include "engine/core/partitions.h"
#include "engine/core/session.h"

namespace kv {

// The working state of one NTFS volume; after a scan it keeps the geometry, the MFT extents,
// the record count and the cluster allocation bitmap.
struct ntfsVol {
  Session* s = nullptr;
  ntfsGeo g;
  std::vector<Run> mft;
  int64_t nrec = 0;
  std::vector<uint8_t> bitmap;  // bit k of byte j is cluster 8j+k; set = in use
  std::string root;
  uint8_t src = SrcNTFS;
};

struct NTFSScan {
  std::shared_ptr<ntfsVol> vol;
  engErr err;
};
NTFSScan ScanNTFS(Session& s, int64_t base, int64_t size, const std::string& root);

}  // namespace kv
