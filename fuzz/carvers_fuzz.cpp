// Each carver over a window of fuzzed bytes. The first byte chooses the carver; the rest is
// the disk, with the candidate start at its first byte.
#include "engine/carve/carve.h"
#include "fuzz/fuzz.h"

KV_FUZZ_TARGET(carvers) {
  if (size < 2) return;
  uint8_t which = data[0];
  auto disk = kvfuzz::memDisk(data + 1, size - 1);
  kv::Bytes b(data + 1, size - 1);
  kv::absentMap absent;
  std::vector<uint8_t> buf;
  kv::win w;
  w.disk = disk.get();
  w.base = 0;
  w.limit = int64_t(4) << 30;
  w.budget = 64 << 20;
  w.minRead = 64 << 10;
  w.absent = &absent;
  w.buf = &buf;
  using fn = kv::carveResult (*)(kv::win&);
  static const fn carvers[] = {kv::carveJPEG, kv::carvePNG, kv::carveGIF, kv::carvePDF, kv::carveZIP, kv::carveOLE,
                               kv::carveBMFF, kv::carveRIFF, kv::carveMP3, kv::carveMKV};
  constexpr int n = int(sizeof carvers / sizeof carvers[0]);
  kv::carveResult r;
  if (which % (n + 3) < n) r = carvers[which % (n + 3)](w);
  else if (which % (n + 3) == n) r = kv::carveBMP(b);
  else if (which % (n + 3) == n + 1) r = kv::carve7z(b, int64_t(b.size()));
  else kv::vint(b);
  if (r.ok && r.size <= 0 && r.cat >= kv::kCats) __builtin_trap();
}
