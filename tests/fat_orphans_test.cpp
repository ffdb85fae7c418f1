// Lost folder clusters of FAT and exFAT volumes: files whose entries survive only in free
// clusters the folder walk cannot reach, on images made by mtools and exfat-fuse, and no
// folders made up from pictures, archives or random bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/fs/fat/fat.h"
#include "engine/fs/fat/fat_internal.h"
#include "engine/scan/scan_driver.h"
#include "fat_fixture.h"

using namespace kv;
using namespace kvtest;

namespace {

const std::string kLost = "\\[위치 모름]";

struct OrphLine {
  int64_t size = 0;
  std::string sha, path;
};

std::vector<OrphLine> readOrph(const std::string& path) {
  std::vector<OrphLine> out;
  for (auto& f : readSplit(path, '\t', 3)) out.push_back({std::stoll(f[0]), f[1], f[2]});
  return out;
}

// A manifest path as the scan lists it: "/" as "\", "?" as the unknown-location folder and "*"
// as any one folder name.
bool pathMatches(const std::string& want, const FileEntry& f) {
  std::string w;
  for (char c : want) w += c == '/' ? '\\' : c;
  size_t q = w.find("\\?\\");
  if (q != std::string::npos) w.replace(q, 3, kLost + "\\");
  std::string got = fullPath(f);
  size_t star = w.find('*');
  if (star == std::string::npos) return got == w;
  std::string head = w.substr(0, star), tail = w.substr(star + 1);
  if (!got.starts_with(head) || !got.ends_with(tail) || got.size() < head.size() + tail.size() + 1) return false;
  std::string mid = got.substr(head.size(), got.size() - head.size() - tail.size());
  return mid.find('\\') == std::string::npos;
}

void expectManifest(Session& s, const std::vector<OrphLine>& man) {
  for (auto& m : man) {
    SCOPED_TRACE(m.path);
    FilePtr hit;
    for (auto& f : s.Files)
      if (pathMatches(m.path, *f)) hit = f;
    if (!hit) {
      std::string all;
      for (auto& f : s.Files) all += fullPath(*f) + "\n";
      FAIL() << "not listed among\n" << all;
    }
    EXPECT_TRUE(hit->Deleted);
    EXPECT_EQ(hit->Size, m.size);
    EXPECT_EQ(hit->Q, 3) << hit->Note;
    EXPECT_EQ(runsSha(*s.D, *hit), m.sha) << "bytes differ";
  }
}

// Files listed under a folder the scan made up: the unknown-location folder or a lost folder
// named by its cluster.
std::vector<std::string> madeUp(const Session& s) {
  std::vector<std::string> out;
  for (auto& f : s.Files)
    if (f->Dir.str().find(kLost) != std::string::npos || f->Dir.str().find("\\DIR") != std::string::npos)
      out.push_back(fullPath(*f));
  return out;
}

bool haveFATTools() {
  for (auto t : {"mkfs.fat", "mcopy", "mmd", "mdel", "mdeltree", "zip"})
    if (!have(t)) return false;
  return true;
}

std::string fatImage(int type, const std::string& variant, std::string* man) {
  std::string dir = std::string(KV_BINARY_DIR) + "/fixtures/orphans", log;
  std::string name = "orph" + std::to_string(type) + "-" + variant;
  EXPECT_EQ(buildFixture("make_orphans.sh", std::to_string(type) + " " + variant + " '" + dir + "'", dir,
                         name + ".img", &log),
            0)
      << log;
  *man = dir + "/" + name + ".manifest";
  return dir + "/" + name + ".img";
}

}  // namespace

// ---- recognising folder clusters ----

TEST(FatOrphans, RandomBytesAreNoFolder) {
  fatGeo g;
  g.type = 32, g.cs = 512, g.clusters = 100000;
  std::mt19937_64 rng(7);
  std::vector<uint8_t> c(4096);
  int fat = 0, ex = 0;
  for (int round = 0; round < 20000; ++round) {
    for (size_t i = 0; i < c.size(); i += 8) {
      uint64_t r = rng();
      std::memcpy(&c[i], &r, 8);
    }
    // Slack after a file's end reads as zeros: keep a random head and blank the rest.
    size_t head = size_t(round % 8) * 32 + 32;
    if (round % 2) std::fill(c.begin() + ptrdiff_t(head), c.end(), 0);
    fat += fatDirCluster(Bytes(c).subspan(0, 512), g);
    ex += exfatDirCluster(c, 100000);
  }
  EXPECT_EQ(fat, 0);
  EXPECT_EQ(ex, 0);
}

// ---- volumes made by mkfs.fat and mtools ----

struct OrphCase {
  int type;
  const char* variant;
};

class FatOrphanVolume : public ::testing::TestWithParam<OrphCase> {};

TEST_P(FatOrphanVolume, ListsLostFolderClusters) {
  if (!haveFATTools()) GTEST_SKIP() << "mtools, mkfs.fat or zip is not installed (scripts/setup test)";
  auto [type, variant] = GetParam();
  std::string man;
  std::string img = fatImage(type, variant, &man);
  auto lines = readOrph(man);
  auto s = NewSession(memDisk(readFile(img)));
  ASSERT_FALSE(ScanFAT(*s->D, 0, "", *s));
  expectManifest(*s, lines);
  // Nothing but what the manifest names is listed under a made-up folder.
  for (auto& p : madeUp(*s)) {
    bool named = false;
    for (auto& m : lines)
      for (auto& f : s->Files)
        if (fullPath(*f) == p && pathMatches(m.path, *f)) named = true;
    EXPECT_TRUE(named) << p;
  }
  if (std::string(variant) == "noise") {
    // The deep scan searches the free space too, and may carve the pictures, but never as entries.
    auto d = NewSession(memDisk(readFile(img)));
    ScanOpts o;
    o.Deep = true;
    ASSERT_FALSE(runScan(*d, o));
    EXPECT_TRUE(madeUp(*d).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FatOrphanVolume,
                         ::testing::Values(OrphCase{32, "keep"}, OrphCase{32, "reuse"}, OrphCase{32, "lost"},
                                           OrphCase{32, "noise"}, OrphCase{16, "keep"}, OrphCase{16, "reuse"},
                                           OrphCase{16, "lost"}, OrphCase{16, "noise"}),
                         [](const auto& i) { return "FAT" + std::to_string(i.param.type) + "_" + i.param.variant; });

// A quick scan leaves a large free space unread; the deep scan reads it.
TEST(FatOrphans, LargeFreeSpaceIsSearchedByTheDeepScanOnly) {
  if (!haveFATTools()) GTEST_SKIP() << "mtools, mkfs.fat or zip is not installed (scripts/setup test)";
  std::string man;
  std::string img = fatImage(32, "big", &man);
  auto lines = readOrph(man);
  auto q = NewSession(memDisk(readFile(img)));
  ASSERT_FALSE(runScan(*q, {}));
  EXPECT_TRUE(madeUp(*q).empty());
  auto d = NewSession(memDisk(readFile(img)));
  ScanOpts o;
  o.Deep = true;
  ASSERT_FALSE(runScan(*d, o));
  expectManifest(*d, lines);
}

// ---- a volume made by mkfs.exfat and written through exfat-fuse ----

TEST(ExFatOrphans, ListsLostFolderClusters) {
  std::string dir = std::string(KV_BINARY_DIR) + "/fixtures/orphans", log;
  int rc = buildFixture("make_exfat_orphans.sh", "'" + dir + "'", dir, "exorph.img", &log);
  if (rc == 77) GTEST_SKIP() << "needs a loop device and FUSE: " << log;
  ASSERT_EQ(rc, 0) << log;
  auto lines = readOrph(dir + "/exorph.manifest");
  ASSERT_EQ(lines.size(), 4u);
  auto s = NewSession(memDisk(readFile(dir + "/exorph.img")));
  ASSERT_FALSE(ScanExFAT(*s->D, 0, "", *s));
  expectManifest(*s, lines);
  auto made = madeUp(*s);
  EXPECT_EQ(made.size(), lines.size()) << ::testing::PrintToString(made);
}
