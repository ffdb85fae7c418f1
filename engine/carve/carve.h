// The deep-scan sweep: reads every sector of the given ranges for file signatures,
// pre-format NTFS records and boot sectors of lost partitions.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/partitions.h"
#include "engine/core/session.h"

namespace kv {

struct CarveOpts {
  std::array<bool, kCats> Cats{};
  bool FindParts = false;
};

// One boot sector met by the sweep.
struct partCand {
  int64_t off = 0;
  std::string fs;
  int64_t size = 0;
  std::vector<uint8_t> boot;
};

struct carver {
  Session* s = nullptr;
  CarveOpts o;
  std::shared_ptr<ntfsVol> ntfs;
  std::vector<partCand> cands;
};

std::unique_ptr<carver> carve(Session& s, const std::vector<Run>& ranges, std::shared_ptr<ntfsVol> ntfs, const CarveOpts& o);
int finishOld(carver& c, Session& s);
std::vector<Part> lostParts(Disk& d, const std::vector<partCand>& cands, const std::vector<Part>& known);

}  // namespace kv
