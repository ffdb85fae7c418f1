// Volumes of a whole-disk image that no partition table entry leads to any more: table entries
// zeroed, sector 0 wiped, a partition's first sector destroyed or its type changed. The disk is
// made by real tools (make_lost_volumes.sh) and damaged with dd; the deep scan of the image must
// give back each volume's files with their names, folders and bytes, and the NTFS volume that
// was formatted over its older files gives those back too.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/scan/scan_driver.h"
#include "engine/session/session.h"
#include "platform/platform.h"
#include "test_util.h"

using namespace kv;
using namespace kvtest;

namespace {

struct Listed {
  int part = 0;
  std::string path, sha;
  int64_t size = 0;
};

std::vector<Listed> listedFiles(const std::string& tsv) {
  std::vector<Listed> v;
  for (auto& f : readSplit(tsv, '\t', 4))
    if (!f[0].empty()) v.push_back({std::stoi(f[0]), f[1], f[3], std::stoll(f[2])});
  return v;
}

std::string contentSha(Disk& d, const FileEntry& f) {
  std::vector<uint8_t> out = f.Res;
  if (out.empty())
    for (auto& r : f.Runs) {
      int64_t n = std::min<int64_t>(r.Len, f.Size - int64_t(out.size()));
      if (n <= 0) break;
      auto b = d.Read(r.Off, n);
      out.insert(out.end(), b.begin(), b.end());
    }
  return digest(EVP_sha256(), out);
}

// Where a partition's files are to be listed, and whether as deleted.
struct Where {
  std::string root;  // "" = its files need not be found
  bool deleted = false;
};

}  // namespace

TEST(LostVolumes, DamagedTablesAndBootSectors) {
  std::string fx = buildFixture("make_lost_volumes.sh");
  if (fx.empty()) GTEST_SKIP() << "needs root, ntfs-3g, mkntfs, mkfs.fat, mtools and sfdisk";
  const std::string zeroTable = "dd if=/dev/zero of=d.img bs=1 seek=446 count=64 conv=notrunc";
  const std::string wipe0 = "dd if=/dev/zero of=d.img bs=512 count=1 conv=notrunc";
  auto zeroAt = [](int64_t sector) {
    return "dd if=/dev/zero of=d.img bs=512 seek=" + std::to_string(sector) + " count=1 conv=notrunc";
  };
  auto junkAt = [](int64_t sector) {
    return "yes junk | head -c 512 | dd of=d.img bs=512 seek=" + std::to_string(sector) + " count=1 conv=notrunc";
  };
  // The type byte of MBR entry `entry` (0-based) set to Linux's.
  auto linuxType = [](int entry) {
    return "printf '\\203' | dd of=d.img bs=1 seek=" + std::to_string(446 + 16 * entry + 4) + " conv=notrunc";
  };
  const int64_t p1 = 2048, p2 = 43008;
  const Where lost1{"\\[찾은 파티션1] (NTFS)", true}, lost2{"\\[찾은 파티션2] (FAT32)", true};
  const Where part1{"\\파티션1 (NTFS)", false}, part2{"\\파티션2 (FAT32)", false};
  const Where old3{"\\파티션3 (NTFS)\\[포맷 전 파일]", true}, none{};
  struct Case {
    const char* name;
    std::string damage;  // run in the folder holding d.img
    Where want[3];       // per partition
  } cases[] = {
      {"intact", "true", {part1, part2, old3}},
      {"table-entries-zeroed", zeroTable, {lost1, lost2, none}},
      {"sector0-wiped", wipe0, {lost1, lost2, none}},
      {"no-table-ntfs-first-sector-zeroed", wipe0 + " && " + zeroAt(p1), {lost1, lost2, none}},
      {"no-table-fat32-first-sector-zeroed", wipe0 + " && " + zeroAt(p2), {lost1, lost2, none}},
      {"listed-fat32-first-sector-zeroed", zeroAt(p2), {part1, part2, old3}},
      {"listed-ntfs-junk-and-retyped", junkAt(p1) + " && " + linuxType(0), {part1, part2, old3}},
      {"listed-fat32-junk-and-retyped", junkAt(p2) + " && " + linuxType(1), {part1, part2, old3}},
  };
  auto files = listedFiles(fx + "/files.tsv");
  ASSERT_EQ(files.size(), 12u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = scratchDir(std::string("lost-volumes-") + c.name);
    ASSERT_EQ(sh("cd '" + dir + "' && cp --sparse=always '" + fx + "/disk.img' d.img && { " + c.damage + "; } 2>/dev/null"), 0);
    platform::RawSource src;
    ASSERT_FALSE(platform::OpenRaw(dir + "/d.img", src));
    auto d = std::make_shared<Disk>(src.reader, src.size, src.sector, src.name);
    auto s = NewSession(d);
    ScanOpts o;
    o.Deep = true;
    EXPECT_FALSE(runScan(*s, o));
    std::map<std::string, FilePtr> got;
    for (auto& f : s->Files) got[f->Dir + "\\" + f->Name] = f;
    for (auto& l : files) {
      const Where& w = c.want[l.part - 1];
      if (w.root.empty()) continue;
      SCOPED_TRACE(w.root + l.path);
      auto it = got.find(w.root + l.path);
      if (it == got.end()) {
        ADD_FAILURE() << "not found";
        continue;
      }
      const FileEntry& f = *it->second;
      EXPECT_EQ(f.Deleted, w.deleted);
      EXPECT_EQ(f.Size, l.size);
      // A pre-format file may have lost clusters to the new volume; one graded whole must be.
      if (w.root != old3.root || f.Q == 3) {
        EXPECT_EQ(contentSha(*d, f), l.sha);
      }
    }
    // Every volume found is in the partition list once, at its place.
    std::map<int64_t, int> at;
    for (auto& p : s->Parts) ++at[p.Off];
    for (auto& [off, n] : at) EXPECT_EQ(n, 1) << off;
  }
}
