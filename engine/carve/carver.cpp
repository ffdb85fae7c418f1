// Placeholder until the sector sweep lands: sweeps nothing, finds nothing.
#include "engine/carve/carve.h"

namespace kv {

std::unique_ptr<carver> carve(Session& s, const std::vector<Run>&, std::shared_ptr<ntfsVol> ntfs, const CarveOpts& o) {
  auto c = std::make_unique<carver>();
  c->s = &s;
  c->o = o;
  c->ntfs = std::move(ntfs);
  return c;
}

int finishOld(carver&, Session&) { return 0; }

std::vector<Part> lostParts(Disk&, const std::vector<partCand>&, const std::vector<Part>&) { return {}; }

void Session::dedupeRaw() {}

}  // namespace kv
