// Deep-scan throughput on a warm multi-GB image against the raw read speed of the same image.
// The image mixes stretches of zeros, pseudo-random noise and copies of real files (from a
// folder, e.g. the carve test fixture's files/) at sector boundaries. Run by hand:
//   carve_bench IMAGE [GiB] [FILES_DIR]
// The image is made when missing. Each figure is printed as MB/s (10^6 bytes per second).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/carve/carve.h"
#include "platform/platform.h"

using namespace kv;
namespace fs = std::filesystem;
using namespace kvbench;

namespace {

bool makeImage(const std::string& path, int64_t size, const std::string& filesDir) {
  std::vector<std::vector<char>> files;
  if (!filesDir.empty() && fs::is_directory(filesDir))
    for (auto& e : fs::directory_iterator(filesDir)) {
      std::ifstream in(e.path(), std::ios::binary);
      files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  const int64_t block = 1 << 20;
  std::vector<char> zeros(static_cast<size_t>(block), 0), noise(static_cast<size_t>(block));
  uint64_t x = 0x9E3779B97F4A7C15ull;
  int64_t written = 0;
  size_t k = 0;
  while (written < size) {
    switch (k % 4) {
      case 0:
        out.write(zeros.data(), block), written += block;
        break;
      case 1:
      case 3:
        for (size_t i = 0; i < noise.size(); i += 8) {
          x ^= x << 13, x ^= x >> 7, x ^= x << 17;
          std::memcpy(&noise[i], &x, 8);
        }
        out.write(noise.data(), block), written += block;
        break;
      case 2:
        if (!files.empty()) {
          auto& f = files[(k / 4) % files.size()];
          out.write(f.data(), std::streamsize(f.size()));
          int64_t n = int64_t(f.size()), pad = (512 - n % 512) % 512;
          out.write(zeros.data(), pad);
          written += n + pad;
        }
        break;
    }
    ++k;
  }
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: carve_bench IMAGE [GiB] [FILES_DIR]\n");
    return 2;
  }
  std::string img = argv[1];
  int64_t gib = argc > 2 ? std::atoll(argv[2]) : 2;
  std::string filesDir = argc > 3 ? argv[3] : "";
  if (!fs::exists(img)) {
    std::printf("making %s (%lld GiB)\n", img.c_str(), (long long)gib);
    if (!makeImage(img, gib << 30, filesDir)) return 1;
  }
  std::string q = "'" + img + "'";
  if (std::system(("cat " + q + " > /dev/null").c_str()) != 0) return 1;  // warm the cache
  platform::RawSource src;
  if (platform::OpenRaw(img, src)) return 1;
  const double mb = double(src.size) / 1e6;

  // The machine may be shared: each figure is the best of a few alternating runs.
  const int reps = 3;
  double tCat = 1e9, tRead = 1e9, tCarve = 1e9, tEmpty = 1e9;
  size_t found = 0, cands = 0;
  auto d = std::make_shared<Disk>(src.reader, src.size, src.sector, src.name);
  std::vector<uint8_t> buf(4 << 20);
  for (int r = 0; r < reps; ++r) {
    auto t0 = Clock::now();
    if (std::system(("cat " + q + " > /dev/null").c_str()) != 0) return 1;
    tCat = std::min(tCat, since(t0));

    // The sweep's own reads without any recognition: what the reading alone costs.
    t0 = Clock::now();
    for (int64_t off = 0; off < src.size; off += int64_t(buf.size()))
      d->ReadAt(buf.data(), std::min<int64_t>(int64_t(buf.size()), src.size - off), off);
    tRead = std::min(tRead, since(t0));

    {
      // The sweep with every type off: reading plus the per-sector dispatch alone.
      auto s0 = NewSession(d);
      t0 = Clock::now();
      carve(*s0, {{0, src.size}}, nullptr, CarveOpts{});
      tEmpty = std::min(tEmpty, since(t0));
    }
    auto s = NewSession(d);
    CarveOpts o;
    o.Cats.fill(true);
    o.FindParts = true;
    s->scanCats = o.Cats;
    t0 = Clock::now();
    auto c = carve(*s, {{0, src.size}}, nullptr, o);
    tCarve = std::min(tCarve, since(t0));
    found = s->Files.size();
    cands = c->cands.size();
  }

  std::printf("image            %.0f MB\n", mb);
  std::printf("cat > /dev/null  %8.1f MB/s\n", mb / tCat);
  std::printf("4 MiB reads      %8.1f MB/s  (no recognition)\n", mb / tRead);
  std::printf("sweep, types off %8.1f MB/s\n", mb / tEmpty);
  std::printf("deep scan        %8.1f MB/s  (%zu files carved, %zu boot sectors)\n", mb / tCarve, found, cands);
  std::printf("ratio            %8.2f  (deep scan / cat)\n", tCat / tCarve);

  if (std::system("command -v photorec >/dev/null 2>&1") == 0) {
    std::string out = fs::temp_directory_path() / "carve_bench_photorec";
    fs::remove_all(out);
    auto t0 = Clock::now();
    int rc = std::system(("photorec /log /d '" + out + "/r' /cmd " + q + " partition_none,options,paranoid_no,search >/dev/null 2>&1").c_str());
    double tPR = since(t0);
    std::printf("photorec         %8.1f MB/s  (exit %d)\n", mb / tPR, rc);
    fs::remove_all(out);
  } else {
    std::printf("photorec         not installed\n");
  }
  return 0;
}
