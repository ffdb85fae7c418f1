/*
 * Tests FAT decoding piece by piece and end to end. It covers short and long entry names, DOS date
 * and time values, and the clusters, grade and note chosen for a file over an in-memory FAT16
 * table. It also covers boot-sector geometry and rejection, and the limits applied to a boot
 * sector claiming a table far larger than its image. Images made by the FAT tools are then matched
 * against their manifests, and reference images with answer keys are checked for names, sizes, MD5
 * digests, label entries and times.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>

#include "engine/fs/fat/fat.h"
#include "engine/fs/fat/fat_internal.h"
#include "fat_fixture.h"

using namespace kv;
using namespace kvtest;

namespace {

// A 32-byte entry with the 11-byte name and the case flags at byte 12: 0x08 lowers the base name
// and 0x10 the extension.
std::vector<uint8_t> sfnEnt(const char* name11, uint8_t flags = 0) {
  std::vector<uint8_t> e(32, 0);
  std::memcpy(e.data(), name11, 11);
  e[12] = flags;
  return e;
}

// The long-name entries of `name` for the short entry `sn`, in on-disk order (last part first).
std::vector<lfnPart> lfnFor(const std::u16string& name, const uint8_t* sn) {
  uint8_t chk = sfnChecksum(sn);
  std::u16string u = name;
  // A terminating 0 is added only when the last 13-unit part is not full, and the rest is padded
  // with 0xFFFF; a 23-unit name gets one 0 and three 0xFFFF, making two parts.
  if (u.size() % 13) u.push_back(0);
  while (u.size() % 13) u.push_back(0xFFFF);
  std::vector<lfnPart> parts;
  // Walks the parts from last to first to give on-disk order.
  for (size_t i = u.size() / 13; i-- > 0;) {
    lfnPart p;
    p.chk = chk;
    for (int j = 0; j < 13; ++j) p.u[j] = u[i * 13 + size_t(j)];
    parts.push_back(p);
  }
  return parts;
}

TEST(FatNames, ShortNames) {
  struct Case {
    const char* raw;
    uint8_t flags;
    bool deleted;
    const char* want;
  } cases[] = {
      {"README     ", 0x08, false, "readme"},
      {"README  TXT", 0x10, false, "README.txt"},
      {"\xE5REPORT TXT", 0, true, "_REPORT.TXT"},
      {"\x05" "ABC    DAT", 0, false, "_ABC.DAT"},  // 0x05 stands for 0xE5, not printable
      {"A\x80" "B     X  ", 0, false, "A_B.X"},
      {"NOEXT      ", 0, false, "NOEXT"},
  };
  // A deleted entry's 0xE5, a leading 0x05 and a 0x80 byte all come out as _; trailing spaces go,
  // and no dot is added for an empty extension.
  for (auto& c : cases) {
    auto e = sfnEnt(c.raw, c.flags);
    EXPECT_EQ(sfnName(e, c.deleted), c.want) << c.raw;
  }
}

TEST(FatNames, LongNamesByChecksum) {
  const uint8_t live[11] = {'R', 'E', 'P', 'O', 'R', 'T', '~', '1', 'T', 'X', 'T'};
  auto parts = lfnFor(u"Quarterly report 한글.txt", live);
  auto ent = sfnEnt(reinterpret_cast<const char*>(live));
  EXPECT_EQ(longName(parts, ent, false), "Quarterly report 한글.txt");

  // Deleted: the first byte is gone; the checksum search finds a value that fits.
  auto del = ent;
  del[0] = 0xE5;
  EXPECT_EQ(longName(parts, del, true), "Quarterly report 한글.txt");
  EXPECT_EQ(longName(parts, del, false), "");  // a live entry must match as stored

  auto mixed = parts;
  // One part whose checksum disagrees with the rest refuses the whole name.
  mixed[0].chk ^= 1;
  EXPECT_EQ(longName(mixed, ent, false), "");
  // 21 parts are over the limit and give no name; 20 parts, 260 units, are accepted.
  auto many = lfnFor(std::u16string(21 * 13, u'a'), live);
  ASSERT_EQ(many.size(), 21u);
  EXPECT_EQ(longName(many, ent, false), "");
  many.pop_back();
  EXPECT_EQ(longName(many, ent, false).size(), 20u * 13);
  // A name holding either path separator is refused.
  EXPECT_EQ(longName(lfnFor(u"a/b", live), ent, false), "");
  EXPECT_EQ(longName(lfnFor(u"a\\b", live), ent, false), "");
  EXPECT_EQ(longName({}, ent, false), "");
}

TEST(FatNames, Times) {
  auto wall = [](int y, int mo, int d, int h, int mi, int s) { return wallSeconds(y, mo, d, h, mi, s); };
  // wallSeconds counts the wall-clock fields as if they were UTC.
  EXPECT_EQ(wallSeconds(2025, 1, 1, 13, 32, 30), 1735738350);
  // 0x5A21 is year 45 (2025), month 1, day 1; 0x6C0F is hour 13, minute 32 and 15 two-second
  // units.
  struct Case {
    uint16_t date, time;
    int64_t want;
  } cases[] = {
      {0x5A21, 0x6C0F, wall(2025, 1, 1, 13, 32, 30)},
      {0, 0x6C0F, 0},
      {(45 << 9) | (13 << 5) | 1, 0, 0},             // month 13
      {(45 << 9) | (1 << 5) | 0, 0, 0},              // day 0
      {0x5A21, 24 << 11, 0},                         // hour 24
      {0x5A21, (60 << 5), 0},                        // minute 60
      {(45 << 9) | (2 << 5) | 30, 0, wall(2025, 3, 2, 0, 0, 0)},  // 30 February rolls over
      {0x5A21, (23 << 11) | (59 << 5) | 30, wall(2025, 1, 2, 0, 0, 0)},  // second 60 rolls over
  };
  for (auto& c : cases) EXPECT_EQ(dosTime(c.date, c.time), c.want) << std::hex << c.date << " " << c.time;
  EXPECT_EQ(dosTime(uint16_t(127 << 9 | 1 << 5 | 1), 0), 0);  // 2107 is outside the years kept
}

// A FAT16 volume state over an in-memory table: cluster c sits at byte (c - 2) * 512.
fatVol tableVol(int64_t clusters) {
  fatVol v;
  v.g.type = 16;
  v.g.cs = 512;
  v.g.clusters = clusters;
  // clusters + 2 entries, so cluster numbers index the table directly.
  v.table.assign(size_t(clusters + 2), 0);
  return v;
}

std::vector<kv::Run> clusterRuns(std::vector<std::pair<int, int>> ext) {
  std::vector<kv::Run> r;
  // Data starts at byte 0 here, so cluster a sits at (a - 2) * 512.
  for (auto [a, n] : ext) r.push_back({int64_t(a - 2) * 512, int64_t(n) * 512});
  return r;
}

TEST(FatRuns, Cases) {
  // Worked case "deleted middle used": 16 clusters are wanted from 10. Clusters 10-14 are free
  // (5), 15-18 are in use and skipped, and 19-29 supply the other 11, for grade 2. A live chain
  // runs at most one cluster past what the size needs and stops at a repeat.
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> table;  // cluster -> value
    uint32_t first;
    int64_t size;
    bool deleted;
    std::vector<std::pair<int, int>> runs;
    uint8_t q;
    const char* note;
  } cases[] = {
      {"empty", {}, 10, 0, true, {}, 3, ""},
      {"no start", {}, 1, 100, true, {}, 1, "시작 위치 정보 없음"},
      {"live chain", {{10, 12}, {12, 13}, {13, 0xFFFF}}, 10, 1500, false, {{10, 1}, {12, 2}}, 3, ""},
      {"live chain stops at n+1", {{10, 11}, {11, 12}, {12, 13}, {13, 0xFFFF}}, 10, 512, false, {{10, 2}}, 3, ""},
      {"live loop", {{10, 11}, {11, 10}}, 10, 5000, false, {{10, 2}}, 3, ""},
      {"deleted start used", {{10, 0xFFFF}}, 10, 2000, true, {{10, 4}}, 1, "시작 위치를 다른 파일이 사용 중"},
      {"deleted start used at the end", {{100, 0xFFFF}}, 100, 5 * 512, true, {{100, 2}}, 1, "시작 위치를 다른 파일이 사용 중"},
      {"deleted intact", {{9, 0xFFFF}, {14, 0xFFFF}}, 10, 4 * 512, true, {{10, 4}}, 3, ""},
      {"deleted middle used",
       {{15, 16}, {16, 17}, {17, 18}, {18, 0xFFFF}},
       10, 16 * 512, true, {{10, 5}, {19, 11}}, 2, "중간에 사용 중인 영역을 건너뜀"},
      {"deleted runs out", {{11, 0xFFFF}}, 98, 10 * 512, true, {{98, 4}}, 3, ""},
  };
  for (auto& c : cases) {
    // A fresh table for each case; indexTable runs after the table is filled and before fileRuns.
    auto v = tableVol(100);
    for (auto [k, val] : c.table) v.table[k] = val;
    v.indexTable();
    FileEntry e;
    e.Size = c.size;
    v.fileRuns(e, c.first, c.deleted);
    EXPECT_EQ(e.Runs, clusterRuns(c.runs)) << c.what;
    EXPECT_EQ(e.Q, c.q) << c.what;
    EXPECT_EQ(e.Note, c.note) << c.what;
  }
}

TEST(FatRuns, SkippingGivesUpAfter4096UsedClusters) {
  auto v = tableVol(10000);
  // 4990 used clusters follow cluster 10, more than the 4096 a skip will pass, so only cluster 10
  // is kept, at grade 2.
  for (int c = 11; c <= 5000; ++c) v.table[size_t(c)] = 0xFFFF;
  v.indexTable();
  FileEntry e;
  e.Size = 3 * 512;
  v.fileRuns(e, 10, true);
  EXPECT_EQ(e.Runs, clusterRuns({{10, 1}}));
  EXPECT_EQ(e.Q, 2);
}

// Total sectors go in 16 bits at 19 when under 65536, else in 32 bits at 32; the table size goes
// at 22, or at 36 for FAT32, which also gets root cluster 2 at 44.
std::vector<uint8_t> bootSector(int bps, int spc, int reserved, int nfats, int rootEnt, int64_t totSec, int fatSz,
                                bool fat32) {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB;
  std::memcpy(&b[3], "MSWIN4.1", 8);
  b[11] = uint8_t(bps), b[12] = uint8_t(bps >> 8);
  b[13] = uint8_t(spc);
  b[14] = uint8_t(reserved), b[15] = uint8_t(reserved >> 8);
  b[16] = uint8_t(nfats);
  b[17] = uint8_t(rootEnt), b[18] = uint8_t(rootEnt >> 8);
  if (totSec < 65536) b[19] = uint8_t(totSec), b[20] = uint8_t(totSec >> 8);
  else for (int i = 0; i < 4; ++i) b[size_t(32 + i)] = uint8_t(totSec >> (8 * i));
  if (!fat32) b[22] = uint8_t(fatSz), b[23] = uint8_t(fatSz >> 8);
  else for (int i = 0; i < 4; ++i) b[size_t(36 + i)] = uint8_t(fatSz >> (8 * i));
  if (fat32) b[44] = 2;
  b[510] = 0x55, b[511] = 0xAA;
  return b;
}

TEST(FatBoot, TypesAndRejections) {
  // 1 reserved + 2 x 12 table sectors + 32 root sectors precede the data.
  struct Case {
    const char* what;
    int rootEnt;
    int64_t clusters;
    bool fat32;
    bool ok;
    int type;
  } cases[] = {
      {"4084 clusters", 512, 4084, false, true, 12},
      {"4085 clusters", 512, 4085, false, true, 16},
      {"FAT16 without root entries", 0, 30000, false, false, 0},
      {"65525 clusters, no root entries", 0, 65525, true, true, 32},
      {"FAT32 with root entries", 512, 65525, true, false, 0},
  };
  // Root sectors: 512 entries of 32 bytes fill 32. With one sector per cluster the total is
  // reserved + tables + root + clusters, so the count comes out exact. The type follows the count:
  // 4084 gives FAT12, 4085 FAT16, 65525 FAT32.
  for (auto& c : cases) {
    int64_t T = (c.rootEnt * 32 + 511) / 512;
    auto b = bootSector(512, 1, 1, 2, c.rootEnt, 1 + 24 + T + c.clusters, 12, c.fat32);
    auto [g, ok] = fatBoot(b);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (ok) {
      EXPECT_EQ(g.type, c.type) << c.what;
      EXPECT_EQ(g.clusters, c.clusters) << c.what;
      EXPECT_EQ(g.dataOff, (1 + 24 + T) * 512) << c.what;
    }
  }
  // 3 sectors per cluster.
  auto bad = bootSector(512, 3, 1, 2, 512, 10000, 12, false);
  EXPECT_FALSE(fatBoot(bad).second) << "sectors per cluster not a power of two";
}

TEST(FatScan, RejectsBadBootAndBoundsHostileTables) {
  // An all-zero image lacks the boot signature.
  auto s = NewSession(memDisk(std::vector<uint8_t>(64 * 1024, 0)));
  auto err = ScanFAT(*s->D, 0, "", *s);
  EXPECT_EQ(err.Error(), L("FAT 부트 섹터가 올바르지 않습니다"));

  // A boot sector claiming a 2 TB FAT32 volume with a 16 GB table on a 1 MiB image.
  auto img = bootSector(512, 1, 32, 2, 0, 0xFFFFFFFFLL, 0, true);
  // A table size of 0x01FFFFFF sectors, about 16 GiB for each copy.
  for (int i = 0; i < 4; ++i) img[size_t(36 + i)] = uint8_t(0x01FFFFFF >> (8 * i));
  img.resize(1 << 20, 0);
  s = NewSession(memDisk(img));
  fatVol v;
  v.sink = s.get();
  v.d = s->D.get();
  auto [g, ok] = fatBoot(img);
  ASSERT_TRUE(ok);
  v.g = g;
  v.loadTable();
  // The count is held to 0x0FFFFFF5, and the table read is limited to what the 1 MiB image holds.
  EXPECT_EQ(v.g.clusters, 0x0FFFFFF5);
  EXPECT_LE(v.table.size() * 4, size_t(1 << 20));
  EXPECT_FALSE(ScanFAT(*s->D, 0, "", *s));
  EXPECT_TRUE(s->Files.empty());
}

// ---- volumes made by mkfs.fat and mtools ----

class FatVolume : public ::testing::TestWithParam<int> {};

TEST_P(FatVolume, MatchesManifest) {
  int type = GetParam();
  for (auto t : {"mkfs.fat", "mcopy", "mmd", "mdel", "mdeltree"})
    if (!have(t)) GTEST_SKIP() << t << " is not installed (scripts/setup test)";
  std::string dir = std::string(KV_BINARY_DIR) + "/fixtures/fat";
  std::string img = "fat" + std::to_string(type) + ".img", log;
  ASSERT_EQ(buildFixture("make_fat.sh", std::to_string(type) + " '" + dir + "'", dir, img, &log), 0) << log;
  auto man = readManifest(dir + "/fat" + std::to_string(type) + ".manifest");
  ASSERT_GT(man.size(), 10u);

  auto s = NewSession(memDisk(readFile(dir + "/" + img)));
  ASSERT_FALSE(ScanFAT(*s->D, 0, "", *s));
  EXPECT_EQ(s->VolInfo["파일시스템"], "FAT" + std::to_string(type));

  // Every file from the FAT scan carries source 2.
  for (auto& f : s->Files) EXPECT_EQ(f->Src, 2);
  std::map<std::string, FilePtr> found;
  matchManifest(
      *s, man, [](const FileEntry& f) { return fullPath(f); },
      [&](const FileEntry& f, const ManEntry& m) {
        if (m.reuse == "start") {
          EXPECT_EQ(f.Q, 1);
          EXPECT_EQ(f.Note, "시작 위치를 다른 파일이 사용 중");
        } else if (m.reuse == "middle") {
          EXPECT_EQ(f.Q, 2);
          EXPECT_EQ(f.Note, "중간에 사용 중인 영역을 건너뜀");
          // Skipped clusters make the read bytes differ from the manifest's digest.
          EXPECT_NE(runsSha(*s->D, f), m.sha);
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
}

INSTANTIATE_TEST_SUITE_P(Types, FatVolume, ::testing::Values(12, 16, 32),
                         [](const auto& i) { return "FAT" + std::to_string(i.param); });

// ---- DFTT images with their answer keys ----

std::string md5Of(Disk& d, const FileEntry& f) {
  std::vector<uint8_t> all;
  int64_t left = f.Size;
  for (auto& r : f.Runs) {
    int64_t n = std::min(left, r.Len);
    if (n <= 0) break;
    std::vector<uint8_t> b(size_t(n), 0);
    d.ReadAt(b.data(), n, r.Off);
    all.insert(all.end(), b.begin(), b.end());
    left -= n;
  }
  return digest(EVP_md5(), all);
}

std::map<std::string, FilePtr> scanImage(const std::string& path, std::shared_ptr<Session>* keep) {
  auto s = NewSession(memDisk(readFile(path)));
  EXPECT_FALSE(ScanFAT(*s->D, 0, "", *s));
  std::map<std::string, FilePtr> out;
  for (auto& f : s->Files) out[fullPath(*f)] = f;
  *keep = s;
  return out;
}

TEST(FatDFTT, UndeleteImage) {
  std::string dir = dfttDir("6-undel-fat");
  ASSERT_FALSE(dir.empty());
  std::shared_ptr<Session> s;
  auto f = scanImage(dir + "/6-undel-fat/6-fat-undel.dd", &s);
  // Size and MD5 from the answer key. The files had short names only, so a deleted one keeps
  // "_" for its lost first letter. The fragmented files cannot come back from a contiguous
  // guess; the key lists the MD5 such a guess yields, and that is what we give.
  struct Want {
    const char* path;
    int64_t size;
    const char* md5;
  } want[] = {
      {"\\_ing.dat", 780, "59b20779f69ff9f0ac5fcd2c38835a79"},
      {"\\_ult1.dat", 3801, "ffd27bd782bdce67750b6b9ee069d2ef"},
      {"\\_ir1\\mult2.dat", 1715, "59cf0e9cd107bc1e75afb7374f6e05bb"},
      {"\\_rag1.dat", 1584, "c4f3b9a0f17d464f4fc61b94ecf6cc21"},
      {"\\_rag2.dat", 3873, "965370acfa85aa7e26ab04bbd45cdcae"},
      {"\\_ir1\\dir2\\frag3.dat", 2027, "a7a14ac62f79fdea4056ed5e8bcf97ef"},
  };
  std::string listing;
  for (auto& [p, e] : f) listing += p + "\n";
  for (auto& w : want) {
    SCOPED_TRACE(w.path);
    ASSERT_TRUE(f.count(w.path)) << listing;
    auto& e = *f[w.path];
    EXPECT_TRUE(e.Deleted);
    EXPECT_EQ(e.Size, w.size);
    EXPECT_EQ(e.Q, 3);
    EXPECT_EQ(md5Of(*s->D, e), w.md5);
  }
}

TEST(FatDFTT, VolumeLabelImage) {
  std::string dir = dfttDir("9-fat-label");
  ASSERT_FALSE(dir.empty());
  std::shared_ptr<Session> s;
  auto f = scanImage(dir + "/9-fat-label/9-fat-label.dd", &s);
  // Entries carrying the volume-label attribute are labels, not files, even with clusters.
  for (auto& [p, e] : f) {
    // Neither name carried by the label entries may appear in any path.
    EXPECT_EQ(p.find("LABEL2"), std::string::npos) << p;
    EXPECT_EQ(p.find("FILE2"), std::string::npos) << p;
  }
  EXPECT_EQ(s->VolInfo["파일시스템"], "FAT16");
}

TEST(FatDFTT, DaylightImage) {
  std::string dir = dfttDir("5-fat-daylight");
  ASSERT_FALSE(dir.empty());
  std::shared_ptr<Session> s;
  auto f = scanImage(dir + "/5-fat-daylight/daylight.dd", &s);
  EXPECT_EQ(s->VolInfo["파일시스템"], "FAT12");
  // DOS times are the local wall clock of the machine that wrote them (here US Eastern, with
  // daylight saving in June); the key gives them in UTC.
  ASSERT_TRUE(f.count("\\winter.txt"));
  ASSERT_TRUE(f.count("\\summer.txt"));
  // Expected values are the stored wall-clock times, not converted to UTC.
  EXPECT_EQ(f["\\winter.txt"]->MTime, wallSeconds(2004, 1, 1, 14, 0, 2));
  EXPECT_EQ(f["\\winter.txt"]->CTime, wallSeconds(2004, 1, 1, 14, 0, 0));
  EXPECT_EQ(f["\\summer.txt"]->MTime, wallSeconds(2004, 6, 1, 15, 0, 4));
  EXPECT_EQ(f["\\summer.txt"]->CTime, wallSeconds(2004, 6, 1, 15, 0, 0));
  for (auto n : {"\\winter.txt", "\\summer.txt"}) {
    EXPECT_EQ(f[n]->Size, 8);
    EXPECT_FALSE(f[n]->Deleted);
    // The two files start 512 bytes apart.
    EXPECT_EQ(f[n]->Runs.at(0).Off, std::string(n) == "\\winter.txt" ? 16896 : 17408);
  }
}

}  // namespace
