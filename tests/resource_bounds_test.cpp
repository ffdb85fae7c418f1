// Boot sectors that claim absurd geometries, on a source that really is that large (all zeros
// but the metadata): the quick scan must end with a bounded amount of reading and memory. The
// scan runs in a child process so that its peak memory can be measured on its own.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "engine/vs/detect.h"
#include "engine/vs/fat_boot.h"
#include "engine/vs/ntfs_boot.h"
#include "engine/vs/partitions.h"
#include "engine/scan/scan_driver.h"
#include "engine/session/session.h"
#include "ntfs_build.h"
#include "test_util.h"

using namespace kv;
using namespace ntfstest;

namespace {

constexpr int64_t TiB = int64_t(1) << 40;
constexpr int64_t MiB = int64_t(1) << 20;

// Zeros everywhere except the sectors written into it; counts the bytes asked for.
class VastReader : public RawReader {
 public:
  std::map<int64_t, bytes> at;  // offset → bytes (non-overlapping)
  std::atomic<int64_t> asked{0};
  IOResult ReadAt(std::span<uint8_t> buf, int64_t off) override {
    asked += int64_t(buf.size());
    std::memset(buf.data(), 0, buf.size());
    int64_t end = off + int64_t(buf.size());
    for (auto& [o, b] : at) {
      int64_t from = std::max(o, off), to = std::min(o + int64_t(b.size()), end);
      if (from < to) std::memcpy(buf.data() + (from - off), b.data() + (from - o), size_t(to - from));
    }
    return {int64_t(buf.size()), {}};
  }
};

bytes sector() {
  bytes b(512, 0);
  b[510] = 0x55, b[511] = 0xAA;
  return b;
}

// NTFS with 2 MiB clusters and 2^45 sectors, whose MFT and bitmap claim terabytes.
void ntfsCase(VastReader& r) {
  bytes b = sector();
  b[0] = 0xEB, b[1] = 0x52, b[2] = 0x90;
  std::memcpy(b.data() + 3, "NTFS    ", 8);
  put16(b, 11, 512);
  b[13] = 0xF4;  // 2^12 sectors per cluster
  put64(b, 40, uint64_t(1) << 45);
  put64(b, 48, 1);
  put64(b, 56, 2);
  b[64] = 0xF6;
  r.at[0] = b;
  const int64_t cs = 2 * MiB;
  // $MFT: 32 TiB of records, all on the disk; $Bitmap: a terabyte of bitmap.
  Rec mft{0, 1, 1, 0, {fileName(ref(5, 5), u"$MFT", 3), nonresAttr(0x80, 0, {{1, int64_t(1) << 24}}, int64_t(1) << 45)}};
  Rec bm{6, 6, 1, 0, {fileName(ref(5, 5), u"$Bitmap", 3), nonresAttr(0x80, 0, {{3, int64_t(1) << 19}}, TiB)}};
  bytes recs(7 * 1024, 0);
  bytes r0 = mft.build(), r6 = bm.build();
  std::copy(r0.begin(), r0.end(), recs.begin());
  std::copy(r6.begin(), r6.end(), recs.begin() + 6 * 1024);
  r.at[cs] = recs;
}

// FAT32 of 2^32 sectors whose tables claim 8 GiB each, on a disk large enough to hold them.
void fat32Case(VastReader& r) {
  bytes b = sector();
  b[0] = 0xEB, b[1] = 0x58, b[2] = 0x90;
  put16(b, 11, 512);
  b[13] = 1;
  put16(b, 14, 32);
  b[16] = 2;
  b[21] = 0xF8;
  put32(b, 32, 0xFFFFFFFF);
  put32(b, 36, 0x01000000);  // 2^31 table entries a copy
  put32(b, 44, 2);
  std::memcpy(b.data() + 82, "FAT32   ", 8);
  r.at[0] = b;
}

// exFAT with 2^50 sectors, the largest clusters, and a table of 2^32 entries.
void exfatCase(VastReader& r) {
  bytes b = sector();
  b[0] = 0xEB, b[1] = 0x76, b[2] = 0x90;
  std::memcpy(b.data() + 3, "EXFAT   ", 8);
  put64(b, 72, uint64_t(1) << 40);  // volume length in sectors
  put32(b, 80, 24);                  // FAT offset
  put32(b, 84, 0xFFFFFFFF);          // FAT length
  put32(b, 88, 0x40000000);          // cluster heap offset
  put32(b, 92, 0xFFFFFFF5);          // cluster count
  put32(b, 96, 4);                   // root folder cluster
  b[108] = 12;                       // 4096-byte sectors
  b[109] = 13;                       // 2^13 sectors per cluster
  b[110] = 1;
  r.at[0] = b;
}

struct Outcome {
  int64_t asked = 0;
  int64_t peakGrowth = 0;  // bytes
  int status = -1;
};

Outcome scanInChild(void (*build)(VastReader&), int64_t diskSize) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto r = std::make_shared<VastReader>();
    build(*r);
    struct rusage before{};
    getrusage(RUSAGE_SELF, &before);
    {
      auto s = NewSession(std::make_shared<Disk>(r, diskSize));
      runScan(*s, ScanOpts{});
    }
    struct rusage after{};
    getrusage(RUSAGE_SELF, &after);
    int64_t out[2] = {r->asked.load(), (int64_t(after.ru_maxrss) - int64_t(before.ru_maxrss)) * 1024};
    if (write(fds[1], out, sizeof out) != sizeof out) _exit(3);
    _exit(0);
  }
  close(fds[1]);
  Outcome o;
  int64_t in[2] = {-1, -1};
  if (read(fds[0], in, sizeof in) == sizeof in) o.asked = in[0], o.peakGrowth = in[1];
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return o;
}

}  // namespace

TEST(ResourceBounds, AbsurdGeometryScansStayBounded) {
#if defined(__SANITIZE_ADDRESS__)
  const int64_t memLimit = 1024 * MiB;  // the sanitizer's own bookkeeping roughly doubles it
#else
  const int64_t memLimit = 400 * MiB;
#endif
  struct Case {
    const char* name;
    void (*build)(VastReader&);
    int64_t disk;
  } cases[] = {
      {"NTFS", ntfsCase, 64 * TiB},
      {"FAT32", fat32Case, 4 * TiB},
      {"exFAT", exfatCase, 64 * TiB},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An unrecognised boot sector would turn the quick scan into a sweep of terabytes.
    VastReader probe;
    c.build(probe);
    ASSERT_EQ(DetectFS(probe.at[0]), std::string(c.name));
    Outcome o = scanInChild(c.build, c.disk);
    std::printf("%s: read %lld MiB, peak memory +%lld MiB\n", c.name, (long long)(o.asked / MiB), (long long)(o.peakGrowth / MiB));
    EXPECT_EQ(o.status, 0);
    EXPECT_GE(o.asked, 512);
    // Reading is what takes time on a real disk; a scan of metadata reads at most a few GiB.
    EXPECT_LT(o.asked, int64_t(3) << 30);
    EXPECT_LT(o.peakGrowth, memLimit);
  }
}
