// Times the NTFS quick scan on a real volume image (bench/make_big_ntfs.sh builds one with
// 200,000 files): the whole scan, peak memory per found file, the MFT read against a plain
// sequential read of the same bytes, and file records decoded per second on one core from
// memory. Run by hand: ntfs_bench IMAGE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_util.h"
#include "engine/fs/ntfs/ntfs.h"
#include "engine/session/session.h"
#include "platform/platform.h"

using namespace kv;
using namespace kvbench;

namespace {

long peakKB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Reads the MFT's extents the way the scan does (4 MiB chunks, one buffer), keeping a copy when
// asked; returns seconds.
double readMFT(Disk& d, const std::vector<Run>& mft, std::vector<uint8_t>* keep) {
  constexpr int64_t chunk = int64_t(4) << 20;
  std::vector<uint8_t> buf(static_cast<size_t>(chunk));
  auto t0 = Clock::now();
  for (const Run& m : mft) {
    for (int64_t p = 0; p < m.Len; p += chunk) {
      int64_t n = std::min(chunk, m.Len - p);
      if (m.Off >= 0) d.ReadAt(buf.data(), n, m.Off + p);
      else std::memset(buf.data(), 0, size_t(n));
      if (keep) keep->insert(keep->end(), buf.begin(), buf.begin() + n);
    }
  }
  return since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ntfs_bench IMAGE\n");
    return 2;
  }
  platform::RawSource src;
  if (auto e = platform::OpenRaw(argv[1], src)) {
    std::fprintf(stderr, "%s\n", e.Error().c_str());
    return 1;
  }
  auto disk = std::make_shared<Disk>(src.reader, src.size, src.sector, src.name);
  long baseKB = peakKB();

  // Whole quick scan, page cache warmed by a first run so both figures below are warm.
  NTFSScan r;
  double scanS = 0;
  size_t files = 0, deleted = 0;
  for (int pass = 0; pass < 2; ++pass) {
    auto s = NewSession(disk);
    auto t0 = Clock::now();
    r = ScanNTFS(*s->D, 0, src.size, "", *s);
    scanS = since(t0);
    if (r.err) {
      std::fprintf(stderr, "%s\n", r.err.Error().c_str());
      return 1;
    }
    files = s->Files.size();
    deleted = 0;
    for (auto& f : s->Files) deleted += f->Deleted;
  }
  long scanKB = peakKB();
  std::printf("quick scan                 %10.3f s   %zu files (%zu deleted), %lld MFT records\n", scanS, files, deleted,
              (long long)r.vol->nrec);
  std::printf("peak RSS / files           %10.1f bytes (whole process; %.1f above start-up)\n",
              double(scanKB) * 1024 / double(files), double(scanKB - baseKB) * 1024 / double(files));

  std::vector<uint8_t> mft;
  double rawS = readMFT(*disk, r.vol->mft, nullptr);
  rawS = std::min(rawS, readMFT(*disk, r.vol->mft, &mft));
  std::printf("raw read of the MFT        %10.3f s   %.1f MB, %.0f MB/s\n", rawS, double(mft.size()) / 1e6,
              double(mft.size()) / 1e6 / rawS);
  std::printf("quick scan / raw MFT read  %10.2f\n", scanS / rawS);

  // Decoding alone: fixup (on a scratch copy, since it works in place) and parseRec.
  const size_t rs = size_t(r.vol->g.rec);
  const size_t nrec = std::min(mft.size() / rs, size_t(r.vol->nrec));
  std::vector<uint8_t> scratch(rs);
  size_t decoded = 0, valid = 0;
  auto t0 = Clock::now();
  double el = 0;
  while (el < 3.0) {
    for (size_t i = 0; i < nrec; ++i) {
      std::memcpy(scratch.data(), mft.data() + i * rs, rs);
      if (ntfsFixup(scratch) && parseRec(scratch, uint32_t(i))) ++valid;
    }
    decoded += nrec;
    el = since(t0);
  }
  std::printf("records decoded            %10.0f /s  (%zu of %zu records per pass are valid)\n", double(decoded) / el,
              valid * nrec / decoded, nrec);
  return 0;
}
