// The table of volume readers and the adapters that put each file system's scan behind the
// VolumeReader interface. The table is fixed at build time; lookups are a short linear search.
#include "engine/fs/reader.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/fs/fat/fat.h"
#include "engine/fs/ntfs/ntfs.h"

namespace kv {

namespace {

class ntfsReader final : public VolumeReader {
 public:
  std::string_view name() const override { return "NTFS"; }
  VolScan scan(Disk& d, int64_t base, int64_t size, const std::string& root, ScanSink& sink) const override {
    VolScan r;
    auto res = ScanNTFS(d, base, size, root, sink);
    r.err = res.err;
    if (r.err) return r;
    r.ntfs = res.vol;
    if (r.ntfs && !r.ntfs->bitmap.empty()) {
      const auto& g = r.ntfs->g;
      int64_t clusters = g.totSec * g.bps / g.cs;
      r.free = freeRuns(r.ntfs->bitmap, base, g.cs, clusters);
      r.freeWhole = int64_t(r.ntfs->bitmap.size()) >= (clusters + 7) / 8;
    }
    r.ok = true;
    return r;
  }
};

class fatReader final : public VolumeReader {
 public:
  std::string_view name() const override { return "FAT"; }
  VolScan scan(Disk& d, int64_t base, int64_t, const std::string& root, ScanSink& sink) const override {
    VolScan r;
    r.err = ScanFAT(d, base, root, sink);
    r.ok = !r.err;
    return r;
  }
};

class exfatReader final : public VolumeReader {
 public:
  std::string_view name() const override { return "exFAT"; }
  VolScan scan(Disk& d, int64_t base, int64_t, const std::string& root, ScanSink& sink) const override {
    VolScan r;
    r.err = ScanExFAT(d, base, root, sink);
    r.ok = !r.err;
    return r;
  }
};

const ntfsReader kNTFS;
const fatReader kFAT;
const exfatReader kExFAT;

// DetectFS names FAT12/16 "FAT" and FAT32 "FAT32"; one reader handles both.
constexpr std::array<std::pair<std::string_view, const VolumeReader*>, 4> kReaders = {{
    {"NTFS", &kNTFS},
    {"FAT", &kFAT},
    {"FAT32", &kFAT},
    {"exFAT", &kExFAT},
}};

}  // namespace

const VolumeReader* readerFor(std::string_view fs) {
  for (auto& [n, r] : kReaders)
    if (n == fs) return r;
  return nullptr;
}

std::vector<Run> freeRuns(Bytes bm, int64_t base, int64_t cs, int64_t clusters) {
  std::vector<Run> out;
  int64_t lim = std::min<int64_t>(clusters, int64_t(bm.size()) * 8);
  int64_t s = -1;
  for (int64_t i = 0; i < lim; ++i) {
    // Whole bytes of used or free clusters are stepped over at once; a full disk has millions.
    if ((i & 7) == 0 && i + 8 <= lim) {
      uint8_t byte = bm[size_t(i >> 3)];
      if (byte == 0xFF) {
        if (s >= 0) out.push_back({base + cs * s, cs * (i - s)}), s = -1;
        i += 7;
        continue;
      }
      if (byte == 0 && s >= 0) {
        i += 7;
        continue;
      }
    }
    bool isFree = !(bm[size_t(i >> 3)] >> (i & 7) & 1);
    if (isFree && s < 0) s = i;
    if (!isFree && s >= 0) out.push_back({base + cs * s, cs * (i - s)}), s = -1;
  }
  if (s >= 0) out.push_back({base + cs * s, cs * (lim - s)});
  return out;
}

}  // namespace kv
