/*
 * Tests the exFAT scan in four ways. A hand-built image in memory checks which entry sets become
 * listed files, how a deleted folder marks its contents, and which boot-sector values are refused.
 * An exfatVol built directly checks which clusters are chosen for a file and how its grade and
 * note are set. exTime checks timestamp decoding, and a volume made by the exFAT tools is compared
 * with its manifest. MiniExFAT writes its boot sector, table and bitmap in its constructor, so
 * tests add entry sets with set() and mark clusters with used() before scan() reads a copy of the
 * image.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/fs/fat/fat.h"
#include "engine/fs/fat/fat_internal.h"
#include "fat_fixture.h"

using namespace kv;
using namespace kvtest;

namespace {

// A small exFAT volume in memory: 512-byte sectors, 4 KiB clusters, the table at sector 1, the
// cluster heap at sector 8, 64 clusters; the root folder is cluster 2, the bitmap cluster 3.
struct MiniExFAT {
  // heap is the byte offset of the cluster heap (sector 8 of 512 bytes), where cluster 2 begins.
  static constexpr int64_t cs = 4096, heap = 8 * 512;
  // Every byte starts at zero, so any field a test does not write reads as zero.
  std::vector<uint8_t> img = std::vector<uint8_t>(size_t(heap + 64 * cs), 0);

  // The two shifts are written into the boot sector, but every layout offset below stays fixed at
  // 512-byte sectors and 4 KiB clusters, so BootChecks can vary only the checked fields.
  MiniExFAT(int secExp = 9, int clusExp = 3) {
    std::memcpy(&img[3], "EXFAT   ", 8);
    // Little-endian boot fields: table at sector 1 (offset 80), table length 1 sector (84), heap
    // at sector 8 (88), 64 clusters (92), root folder at cluster 2 (96).
    put32(80, 1);
    put32(84, 1);
    put32(88, 8);
    put32(92, 64);
    put32(96, 2);
    img[108] = uint8_t(secExp);
    img[109] = uint8_t(clusExp);
    img[510] = 0x55, img[511] = 0xAA;
    // The root and the bitmap each end their chain at once and are marked in use.
    fat(2, 0xFFFFFFFF);
    fat(3, 0xFFFFFFFF);
    used(2), used(3);
  }
  // Little-endian, lowest byte first.
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) img[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  void put64(size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) img[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  // Table entry c sits 4 * c bytes into the table, which starts at byte 512.
  void fat(uint32_t c, uint32_t v) { put32(512 + 4 * c, v); }
  // Cluster 2 is first in the heap, so cluster 10 starts at 4096 + 8 * 4096 = 36864.
  size_t clus(uint32_t c) const { return size_t(heap + (int64_t(c) - 2) * cs); }
  // Bit c - 2 of the bitmap held in cluster 3; cluster 10 sets bit 0 of byte 1.
  void used(uint32_t c) { img[clus(3) + (c - 2) / 8] |= uint8_t(1 << ((c - 2) % 8)); }
  // Bitmap entry pointing at cluster 3 with a length of 8 bytes, one bit for each of the 64
  // clusters.
  void bitmapEntry(size_t at) {
    img[at] = 0x81;
    put32(at + 20, 3);
    put64(at + 24, 8);
  }
  // Writes an entry set at byte `at`; returns the byte after it.
  size_t set(size_t at, const std::u16string& name, bool inUse, bool folder, uint32_t first, uint64_t len,
             bool contiguous, int secOverride = -1, int streamType = -1) {
    // Each name entry holds 15 units, so a 39-unit name needs 3 and the set has 4 secondaries.
    int nameEnts = int((name.size() + 14) / 15);
    int sec = 1 + nameEnts;
    img[at] = inUse ? 0x85 : 0x05;
    // secOverride changes only the stored count; the entries written and the returned offset still
    // follow the real count.
    img[at + 1] = uint8_t(secOverride >= 0 ? secOverride : sec);
    img[at + 4] = folder ? 0x10 : 0x20;
    // Modified timestamp: year 45 after 1980, 1 January, 13:32 and 15 two-second units, so
    // 13:32:30.
    put32(at + 12, (45u << 25) | (1u << 21) | (1u << 16) | (13u << 11) | (32u << 5) | 15u);
    img[at + 32] = uint8_t(streamType >= 0 ? streamType : (inUse ? 0xC0 : 0x40));
    // Bit 0 allows allocation; bit 1 says the data is one run with no table chain.
    img[at + 33] = uint8_t(1 | (contiguous ? 2 : 0));
    img[at + 35] = uint8_t(name.size());
    // First cluster and data length land at offsets 20 and 24 of the stream entry.
    put32(at + 52, first);
    put64(at + 56, len);
    for (int k = 0; k < nameEnts; ++k) {
      // Name entries follow the primary and stream entries, 64 bytes into the set.
      size_t q = at + 64 + size_t(k) * 32;
      img[q] = inUse ? 0xC1 : 0x41;
      for (size_t x = 0; x < 15 && k * 15 + x < name.size(); ++x) {
        char16_t ch = name[size_t(k) * 15 + x];
        img[q + 2 + 2 * x] = uint8_t(ch), img[q + 3 + 2 * x] = uint8_t(ch >> 8);
      }
    }
    // The primary entry plus sec secondaries, 32 bytes each.
    return at + 32 * size_t(1 + sec);
  }
};

// Scans a fresh session over the image under the prefix \vol and keys the found files by full
// path; err, when given, receives the scan's result.
std::map<std::string, FilePtr> scan(MiniExFAT& m, engErr* err = nullptr) {
  auto s = NewSession(memDisk(m.img));
  auto e = ScanExFAT(*s->D, 0, "\\vol", *s);
  if (err) *err = e;
  std::map<std::string, FilePtr> out;
  for (auto& f : s->Files) out[fullPath(*f)] = f;
  return out;
}

TEST(ExFATScan, EntrySets) {
  MiniExFAT m;
  size_t r = m.clus(2);
  m.bitmapEntry(r);
  r += 32;
  // A count of 1 where the name needs a stream and one name entry, so the set is not listed.
  r = m.set(r, u"bad count.txt", true, false, 10, 100, true, 1);
  // A deleted-type stream under an in-use file entry is not listed either.
  r = m.set(r, u"wrong stream.txt", true, false, 10, 100, true, -1, 0x40);
  // 39 units need three name entries; 5000 bytes take clusters 10 and 11.
  r = m.set(r, u"a name longer than fifteen units 한글.txt", true, false, 10, 5000, true);
  m.used(10), m.used(11);
  // A folder of length 0 is not walked even though its cluster holds a file.
  r = m.set(r, u"empty folder", true, true, 20, 0, true);
  // Written into cluster 20 to show that a zero-length folder's cluster is never read.
  m.set(m.clus(20), u"never.txt", true, false, 30, 10, true);
  // A deleted folder makes everything under it deleted, even sets still marked in use.
  r = m.set(r, u"gone", false, true, 21, 4096, true);
  // The deleted folder's clusters stay free in the bitmap, yet the walk still reads them and lists
  // their sets as deleted.
  size_t g = m.set(m.clus(21), u"inner.txt", true, false, 22, 4096, true);
  m.set(g, u"sub", true, true, 23, 4096, true);
  m.set(m.clus(23), u"deep.bin", true, false, 24, 100, true);
  // Comes after the deleted folder and has no first cluster and no length, yet is still listed at
  // grade 3.
  r = m.set(r, u"after.txt", true, false, 0, 0, false);

  engErr err;
  auto f = scan(m, &err);
  ASSERT_FALSE(err) << err.Error();
  EXPECT_FALSE(f.count("\\vol\\bad count.txt"));
  EXPECT_FALSE(f.count("\\vol\\wrong stream.txt"));
  EXPECT_FALSE(f.count("\\vol\\empty folder\\never.txt"));
  ASSERT_TRUE(f.count("\\vol\\a name longer than fifteen units 한글.txt"));
  auto& live = *f["\\vol\\a name longer than fifteen units 한글.txt"];
  EXPECT_FALSE(live.Deleted);
  EXPECT_EQ(live.Src, 3);
  EXPECT_EQ(live.Q, 3);
  // Cluster 10 lies 8 clusters into the heap, and the contiguous flag gives one run of 2 clusters.
  EXPECT_EQ(live.Runs, (std::vector<kv::Run>{{MiniExFAT::heap + 8 * MiniExFAT::cs, 2 * MiniExFAT::cs}}));
  EXPECT_EQ(live.MTime, wallSeconds(2025, 1, 1, 13, 32, 30));
  for (auto p : {"\\vol\\gone\\inner.txt", "\\vol\\gone\\sub\\deep.bin"}) {
    ASSERT_TRUE(f.count(p)) << p;
    EXPECT_TRUE(f[p]->Deleted) << p;
    EXPECT_EQ(f[p]->Q, 3) << p;
  }
  ASSERT_TRUE(f.count("\\vol\\after.txt"));
  EXPECT_EQ(f["\\vol\\after.txt"]->Q, 3);
}

TEST(ExFATScan, BootChecks) {
  // Sector shifts 9 to 12 pass, and the two shifts may add up to at most 25: 12+14 fails, 12+13
  // passes, and 8 and 13 fail as sector shifts.
  struct Case {
    int secExp, clusExp;
    const char* err;  // nullptr: accepted
  } cases[] = {
      {12, 14, "exFAT 정보가 올바르지 않습니다"},
      {12, 13, nullptr},
      {8, 1, "exFAT 정보가 올바르지 않습니다"},
      {13, 0, "exFAT 정보가 올바르지 않습니다"},
  };
  for (auto& c : cases) {
    MiniExFAT m(c.secExp, c.clusExp);
    engErr err;
    scan(m, &err);
    if (c.err) EXPECT_EQ(err.Error(), L(c.err)) << c.secExp << "/" << c.clusExp;
    else EXPECT_FALSE(err) << c.secExp << "/" << c.clusExp << ": " << err.Error();
  }
  MiniExFAT m;
  // Breaks the signature at byte 3.
  m.img[3] = 'X';
  engErr err;
  scan(m, &err);
  EXPECT_EQ(err.Error(), L("exFAT 부트 섹터가 올바르지 않습니다"));

  // A boot sector claiming four billion clusters must not size the table by that claim.
  MiniExFAT big;
  // Claims 0xFFFFFFF0 clusters and as many table sectors on an image of about 260 KiB.
  big.put32(92, 0xFFFFFFF0);
  big.put32(84, 0xFFFFFFF0);
  auto f = scan(big, &err);
  EXPECT_FALSE(err);
}

// Cluster choice and grading, over a table and bitmap in memory.
TEST(ExFATScan, ClustersAndGrades) {
  // Volume state for 100 clusters of 512 bytes. Table and bitmap get 102 slots so cluster numbers
  // 2 to 101 index them directly, and unlisted clusters read as free. finish runs after the last
  // set.
  auto vol = [](std::vector<std::pair<uint32_t, uint32_t>> tab, std::vector<uint32_t> inUse, bool bitmap = true) {
    exfatVol v;
    v.cs = 512;
    v.clusters = 100;
    v.table.assign(102, 0);
    for (auto [c, n] : tab) v.table[c] = n;
    v.bitmap.reset(102);
    for (auto c : inUse) v.bitmap.set(c);
    v.bitmap.finish();
    v.haveBitmap = bitmap;
    return v;
  };
  struct Case {
    const char* what;
    exfatVol v;
    uint32_t first;
    uint64_t len;
    bool contiguous, deleted;
    std::vector<clusExt> want;
    uint8_t q;
    const char* note;
  } cases[] = {
      {"live fragmented follows its chain", vol({{10, 20}, {20, 11}, {11, 0xFFFFFFFF}}, {10, 20, 11}), 10, 1500,
       false, false, {{10, 1}, {20, 1}, {11, 1}}, 3, ""},
      {"deleted with cleared chain: contiguous guess", vol({}, {}), 10, 1500, false, true, {{10, 3}}, 3, ""},
      {"deleted with intact chain", vol({{10, 20}, {20, 0xFFFFFFFF}}, {}), 10, 1000, false, true,
       {{10, 1}, {20, 1}}, 3, ""},
      {"deleted contiguous", vol({{10, 0}}, {}), 10, 2048, true, true, {{10, 4}}, 3, ""},
      {"deleted, 4 of 10 reused, first free", vol({}, {13, 14, 15, 16}), 10, 5120, true, true, {{10, 10}}, 2,
       "일부 영역을 다른 파일이 사용 중"},
      {"deleted, first and 1 other reused", vol({}, {10, 15}), 10, 5120, true, true, {{10, 10}}, 1,
       "대부분 다른 파일로 덮어씀"},
      {"deleted, half reused", vol({}, {12, 13}), 10, 2048, true, true, {{10, 4}}, 1, "대부분 다른 파일로 덮어씀"},
      {"no bitmap", vol({}, {10, 11}, false), 10, 1024, true, true, {{10, 2}}, 3, ""},
      {"deleted, no start", vol({}, {}), 0, 1024, true, true, {}, 1, "시작 위치 정보 없음"},
      {"deleted, empty", vol({}, {}), 10, 0, true, true, {}, 3, ""},
      {"runs out at the last cluster", vol({}, {}), 100, 5120, true, true, {{100, 2}}, 3, ""},
      {"live loop", vol({{10, 11}, {11, 10}}, {10, 11}), 10, 5000, false, false, {{10, 2}}, 3, ""},
  };
  // Worked case: 5120 bytes need clusters 10 to 19. With 13-16 in use the guess stays whole but
  // drops to grade 2. With the first cluster and one other in use, or 2 of 4 clusters in use, it
  // drops to grade 1. Starting at 100 it stops at 101.
  for (auto& c : cases) {
    // Extents are first cluster and count; grade reads them together with the file size.
    auto cl = c.v.clusters_(c.first, c.len, c.contiguous, c.deleted);
    EXPECT_EQ(cl, c.want) << c.what;
    FileEntry e;
    e.Size = int64_t(c.len);
    c.v.grade(e, cl, c.deleted);
    EXPECT_EQ(e.Q, c.q) << c.what;
    EXPECT_EQ(e.Note, c.note) << c.what;
  }
}

// A zero value or any field out of range gives 0, while 23:60 carries into the next day.
TEST(ExFATScan, Times) {
  EXPECT_EQ(exTime(0), 0);
  uint32_t base = (45u << 25) | (1u << 21) | (1u << 16);
  EXPECT_EQ(exTime(base | (13u << 11) | (32u << 5) | 15u), wallSeconds(2025, 1, 1, 13, 32, 30));
  EXPECT_EQ(exTime((45u << 25) | (13u << 21) | (1u << 16)), 0);  // month 13
  EXPECT_EQ(exTime((45u << 25) | (1u << 21)), 0);                // day 0
  EXPECT_EQ(exTime(base | (24u << 11)), 0);                      // hour 24
  EXPECT_EQ(exTime(base | (23u << 11) | (60u << 5)), wallSeconds(2025, 1, 2, 0, 0, 0));  // minute rolls over
}

// ---- a volume made by mkfs.exfat and written through exfat-fuse ----

TEST(ExFATVolume, MatchesManifest) {
  std::string dir = std::string(KV_BINARY_DIR) + "/fixtures/exfat", log;
  int rc = buildFixture("make_exfat.sh", "'" + dir + "'", dir, "exfat.img", &log);
  // Status 77 means the fixture script cannot run on this machine.
  if (rc == 77) GTEST_SKIP() << "needs a loop device and FUSE: " << log;
  ASSERT_EQ(rc, 0) << log;
  auto man = readManifest(dir + "/exfat.manifest");
  ASSERT_GT(man.size(), 10u);

  auto s = NewSession(memDisk(readFile(dir + "/exfat.img")));
  ASSERT_FALSE(ScanExFAT(*s->D, 0, "\\p", *s));
  EXPECT_EQ(s->VolInfo["파일시스템"], "exFAT");
  std::map<std::string, FilePtr> found;
  // Found paths begin with \p, and substr(2) drops it to match the manifest's paths.
  matchManifest(
      *s, man, [](const FileEntry& f) { return fullPath(f).substr(2); },
      [&](const FileEntry& f, const ManEntry& m) {
        // Reuse at the start or interleaved gives grade 1 and partial reuse grade 2; shared
        // clusters give grade 2 but keep the manifest's bytes.
        if (m.reuse == "start" || m.reuse == "interleaved") {
          EXPECT_EQ(f.Q, 1);
          EXPECT_EQ(f.Note, "대부분 다른 파일로 덮어씀");
        } else if (m.reuse == "part") {
          EXPECT_EQ(f.Q, 2);
          EXPECT_EQ(f.Note, "일부 영역을 다른 파일이 사용 중");
        } else if (m.reuse == "shared") {
          EXPECT_EQ(f.Q, 2);
          EXPECT_EQ(f.Note, "다른 삭제 파일과 같은 영역을 가리킴");
          EXPECT_EQ(runsSha(*s->D, f), m.sha) << "bytes differ";
        } else {
          EXPECT_EQ(f.Q, 3);
          EXPECT_EQ(runsSha(*s->D, f), m.sha) << "bytes differ";
        }
      },
      found);
  // found may be incomplete after a fatal failure, and at() below would throw.
  if (HasFatalFailure()) return;
  EXPECT_GT(found.at("\\fragmented live.bin")->Frags(), 1);
}

}  // namespace
