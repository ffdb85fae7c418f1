// Save throughput of large recovered files against a plain copy of the same bytes.
//
// Builds an image file of FILES large files laid end to end (pseudo-random bytes, so nothing
// compresses or dedupes), then saves them through the recovery save (the file data reader,
// the buffered writer and the list) and copies the same regions with dd and the whole image
// with cp, each into a fresh folder of OUTDIR. Each way runs ROUNDS times; the best time counts,
// since the image sits in the page cache after the first read. Also times an NTFS-compressed
// file of the same size (LZNT1 units built here) to show the decompressor's cost.
//
// Usage: save_bench [OUTDIR] [MIB_PER_FILE] [FILES] [ROUNDS]   (default /tmp/kv-save-bench 256 4 3)
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/i18n/i18n.h"
#include "engine/results/save.h"
#include "platform/platform.h"

using namespace kv;
namespace fs = std::filesystem;
using namespace kvbench;

namespace {

// A compressed unit of 16 clusters of 4 KiB: 16 LZNT1 chunks of one literal byte and one long
// copy each (so the decoder works through 64 KiB of output per unit), in one allocated cluster
// followed by 15 sparse ones.
std::vector<uint8_t> compUnit(uint8_t seed) {
  std::vector<uint8_t> u(4096);
  size_t p = 0;
  for (int c = 0; c < 16; ++c) {
    // header: compressed, 6 bytes in all -> size field 6 - 3 = 3
    u[p++] = 0x03, u[p++] = 0xB0;
    u[p++] = 0x02;                 // flags: literal, then token
    u[p++] = uint8_t(seed + c);    // literal
    uint16_t tok = uint16_t(4095 - 3);  // distance 1, length 4095
    u[p++] = uint8_t(tok), u[p++] = uint8_t(tok >> 8);
  }
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out = argc > 1 ? argv[1] : "/tmp/kv-save-bench";
  int64_t mib = argc > 2 ? std::atoll(argv[2]) : 256;
  int files = argc > 3 ? std::atoi(argv[3]) : 4;
  int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  const int64_t fileSize = mib << 20;
  const int64_t total = fileSize * files;
  SetLang("ko");
  fs::remove_all(out);
  fs::create_directories(out);
  std::string img = out + "/image.raw";

  // Plain files end to end, then one compressed file's units (same logical size).
  const int64_t units = fileSize / 65536;
  {
    std::ofstream f(img, std::ios::binary);
    std::vector<uint8_t> buf(1 << 20);
    uint64_t x = 88172645463325252ull;
    for (int64_t done = 0; done < total; done += int64_t(buf.size())) {
      for (size_t i = 0; i < buf.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(buf.data() + i, &x, 8);
      }
      f.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(buf.size()));
    }
    for (int64_t u = 0; u < units; ++u) {
      auto unit = compUnit(uint8_t(u));
      f.write(reinterpret_cast<const char*>(unit.data()), std::streamsize(unit.size()));
    }
  }
  platform::RawSource src;
  if (engErr e = platform::OpenRaw(img, src)) {
    std::fprintf(stderr, "%s\n", e.Error().c_str());
    return 1;
  }
  auto disk = std::make_shared<Disk>(src.reader, src.size, src.sector, src.name);
  auto s = NewSession(disk);
  std::vector<FilePtr> plain;
  for (int i = 0; i < files; ++i) {
    auto e = std::make_shared<FileEntry>();
    e->Name = "big" + std::to_string(i) + ".bin";
    e->Dir = "\\bench";
    e->Size = fileSize;
    e->Runs = {{int64_t(i) * fileSize, fileSize}};
    e->Deleted = true;
    s->add(e);
    plain.push_back(e);
  }
  auto comp = std::make_shared<FileEntry>();
  comp->Name = "packed.bin";
  comp->Size = units * 65536;
  comp->Comp = 65536;
  comp->CS = 4096;
  for (int64_t u = 0; u < units; ++u) {
    comp->Runs.push_back({total + u * 4096, 4096});
    comp->Runs.push_back({-1, 15 * 4096});
  }
  s->add(comp);

  auto best = [&](const char* what, int64_t bytes, auto&& once) {
    double b = 1e30;
    for (int r = 0; r < rounds; ++r) {
      std::string dest = out + "/run" + std::to_string(r);
      fs::remove_all(dest);
      run("sync");
      auto t0 = Clock::now();
      if (!once(dest)) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
      }
      run("sync");
      b = std::min(b, since(t0));
      fs::remove_all(dest);
    }
    double mbs = double(bytes) / b / 1e6;
    std::printf("%-28s %8.3f s  %9.1f MB/s\n", what, b, mbs);
    return mbs;
  };
  auto saveOf = [&](std::vector<FilePtr> list) {
    return [&s, list](const std::string& dest) {
      SaveResult r;
      std::atomic<bool> stop{false};
      Save(*s, list, dest, true, true, r, stop, nullptr);
      return r.OK == int(list.size());
    };
  };

  std::printf("%d files of %lld MiB (%.1f MB), best of %d, into %s\n", files, (long long)mib, double(total) / 1e6,
              rounds, out.c_str());
  double save = best("save", total, saveOf(plain));
  double dd = best("dd (same regions)", total, [&](const std::string& dest) {
    fs::create_directories(dest);
    for (int i = 0; i < files; ++i)
      if (run("dd if='" + img + "' of='" + dest + "/f" + std::to_string(i) + "' bs=1M iflag=skip_bytes,count_bytes skip=" +
              std::to_string(int64_t(i) * fileSize) + " count=" + std::to_string(fileSize) + " status=none") != 0)
        return false;
    return true;
  });
  // cp copies the whole image, which also holds the compressed units: count those bytes too.
  double cp = best("cp (whole image)", src.size, [&](const std::string& dest) {
    fs::create_directories(dest);
    return run("cp '" + img + "' '" + dest + "/'") == 0;
  });
  double packed = best("save, NTFS-compressed", comp->Size, saveOf({comp}));
  std::printf("ratio save/dd %.2f   save/cp %.2f   compressed/plain save %.2f\n", save / dd, save / cp, packed / save);
  fs::remove_all(out);
  return 0;
}
