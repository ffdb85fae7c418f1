// The deep-scan sweep over fuzzed bytes with every row on: signature checks, the carvers they
// lead to, pre-format NTFS records and boot sectors of lost partitions, then what the deep scan
// does with them (old records into files, lost partitions scanned, duplicates removed).
#include "engine/carve/carve.h"
#include "engine/scan/scan_driver.h"
#include "engine/fs/ntfs/ntfs.h"
#include "fuzz/fuzz.h"

KV_FUZZ_TARGET(sweep) {
  auto disk = kvfuzz::memDisk(data, size);
  auto s = kv::NewSession(disk);
  s->scanCats.fill(true);
  auto vol = std::make_shared<kv::ntfsVol>();
  vol->d = disk.get();
  vol->g.bps = 512;
  vol->g.cs = 4096;
  vol->g.rec = 1024;
  vol->g.totSec = int64_t(size) / 512;
  kv::CarveOpts o;
  o.Cats.fill(true);
  o.FindParts = true;
  auto c = kv::carve(*s, {{0, int64_t(size)}}, vol, o);
  kv::finishOld(*c, *s);
  auto lost = kv::lostParts(*disk, c->cands, {});
  int n = 0;
  for (auto& p : lost) {
    if (++n > 4) break;
    kv::scanVol(*s, p.Off, p.Size, p.FS, "\\lost");
  }
  kv::dedupeRaw(*s);
  s->ensureTree(true);
  kvfuzz::readFound(*s, 32, 64 << 10);
}
