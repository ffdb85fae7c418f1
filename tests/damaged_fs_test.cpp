// File systems on damaged or reused media: tool-made volumes with entries overwritten, folders
// reused and boot sectors wiped, checked for the files that are still intact.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "engine/fs/fat/fat.h"
#include "engine/fs/fat/fat_internal.h"
#include "engine/scan/scan_driver.h"
#include "engine/session/session.h"
#include "engine/fs/ntfs/ntfs.h"
#include "fat_fixture.h"
#include "ntfs_build.h"
#include "test_util.h"

using namespace kv;
using namespace kvtest;

namespace {

// Offset of a FAT12/16 image's root folder, from its boot sector.
int64_t rootDirOff(const std::vector<uint8_t>& img) {
  auto [g, ok] = fatBoot(Bytes(img).subspan(0, 512));
  return ok ? g.rootOff : -1;
}

struct Want {
  Want(std::string p, bool d, int hi, int lo = 0, std::string n = {})
      : path(std::move(p)), deleted(d), maxQ(hi), minQ(lo), note(std::move(n)) {}
  std::string path;  // Dir + "\" + Name
  bool deleted;
  int maxQ;          // highest grade allowed; 0 = must not be listed
  int minQ;
  std::string note;  // expected note when not empty
};

struct FatCase {
  const char* name;
  const char* ops;  // mtools commands run on $img (FAT16, 2 KiB clusters) in a scratch folder
  std::function<void(std::vector<uint8_t>&)> patch;
  std::vector<Want> want;
};

}  // namespace

TEST(DamagedFAT, ReusedEntriesAndFolders) {
  if (!have("mkfs.fat") || !have("mcopy")) GTEST_SKIP() << "needs mkfs.fat and mtools";
  const FatCase cases[] = {
      // A deleted long name whose leading part a new short entry took: the rest of the set is
      // not a name, the short name (with its extension) is.
      {"cut-long-name",
       "mcopy -i $img p.jpg '::holiday photo from the beach.jpg' && mcopy -i $img p.jpg ::keep.jpg && "
       "mdel -i $img '::holiday photo from the beach.jpg' && mcopy -i $img n.txt ::NEW.TXT",
       nullptr,
       {{"\\_OLIDA~1.JPG", true, 3}, {"\\holiday photo from the bea", true, 0}, {"\\keep.jpg", false, 3}}},
      // A deleted long name that fits its parts exactly (26 units, no terminator) stays whole.
      {"exact-long-name",
       "mcopy -i $img p.jpg '::abcdefghijklmnopqrstuv.jpg' && mdel -i $img '::abcdefghijklmnopqrstuv.jpg'",
       nullptr,
       {{"\\abcdefghijklmnopqrstuv.jpg", true, 3, 3}}},
      // A deleted long-name entry whose attribute byte was cleared reads as a short entry of
      // size 0xFFFFFFFF: not a file.
      {"phantom-size",
       "mcopy -i $img n.txt ::File5.dat && mdel -i $img ::File5.dat",
       [](std::vector<uint8_t>& img) {
         int64_t r = rootDirOff(img);
         ASSERT_GT(r, 0);
         ASSERT_EQ(img[size_t(r) + 11], 0x0F);
         img[size_t(r) + 11] = 0;
       },
       {{"\\_ILE5.DAT", true, 3, 3}, {"\\_F_i_l_e._5_", true, 0}}},
      // The deleted folder's first cluster now holds a live folder: the live one keeps its file.
      {"folder-cluster-reused",
       "mmd -i $img ::OLD && mcopy -i $img n.txt ::A.TXT && mcopy -i $img p.jpg ::OLD/old.bin && "
       "mdeltree -i $img ::OLD && mmd -i $img '::New folder' && mcopy -i $img n.txt '::New folder/important live.bin'",
       nullptr,
       {{"\\New folder\\important live.bin", false, 3, 3}, {"\\_LD\\important live.bin", true, 0}}},
      // Two deleted entries over the same clusters: neither can be whole.
      {"shared-clusters",
       "mmd -i $img ::D1 && mmd -i $img ::D2 && mcopy -i $img a.bin ::D1/A6.BIN && mdel -i $img ::D1/A6.BIN && "
       "mcopy -i $img p.jpg ::D2/B9.BIN && mdel -i $img ::D2/B9.BIN",
       nullptr,
       {{"\\D1\\_6.BIN", true, 2, 2, "다른 삭제 파일과 같은 영역을 가리킴"},
        {"\\D2\\_9.BIN", true, 2, 2, "다른 삭제 파일과 같은 영역을 가리킴"}}},
      // The later file over the photo's start ran past a live file, which graded it down for
      // its skipped clusters; the photo's clusters read as free, but it cannot be called good.
      {"shared-start-other-lower",
       "mmd -i $img ::D && mcopy -i $img p.jpg ::IMG_0001.JPG && mcopy -i $img n.txt ::L.TXT && "
       "mdel -i $img ::IMG_0001.JPG && head -c 14000 /dev/urandom >b.bin && mcopy -i $img b.bin ::D/B.BIN && "
       "mdel -i $img ::D/B.BIN",
       nullptr,
       {{"\\_MG_0001.JPG", true, 2, 2, "다른 삭제 파일과 같은 영역을 가리킴"},
        {"\\D\\_.BIN", true, 2, 2},
        {"\\L.TXT", false, 3, 3}}},
      // Deleted files apart from each other keep their grade.
      {"apart",
       "mcopy -i $img a.bin ::A.BIN && mcopy -i $img p.jpg ::B.JPG && mdel -i $img ::A.BIN && mdel -i $img ::B.JPG",
       nullptr,
       {{"\\_.BIN", true, 3, 3}, {"\\_.JPG", true, 3, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = scratchDir(std::string("damaged-fat-") + c.name);
    std::string img = dir + "/v.img";
    std::string cmd = "cd '" + dir + "' && export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 img=v.img && " +
                      "head -c 6000 /dev/urandom >a.bin && { printf '\\377\\330\\377\\340'; head -c 9000 /dev/urandom; } >p.jpg && "
                      "echo hi >n.txt && mkfs.fat -C -F 16 -s 4 v.img 20480 >/dev/null && " + c.ops;
    ASSERT_EQ(sh(cmd + " 2>&1"), 0) << cmd;
    auto bytes = readFile(img);
    if (c.patch) c.patch(bytes);
    auto s = NewSession(memDisk(bytes));
    ASSERT_FALSE(ScanFAT(*s->D, 0, "", *s));
    std::map<std::string, FilePtr> got;
    for (auto& f : s->Files) got[fullPath(*f)] = f;
    for (const auto& w : c.want) {
      auto it = got.find(w.path);
      if (w.maxQ == 0) {
        EXPECT_EQ(it, got.end()) << w.path << " is listed";
        continue;
      }
      ASSERT_NE(it, got.end()) << w.path << " missing";
      EXPECT_EQ(it->second->Deleted, w.deleted) << w.path;
      EXPECT_LE(it->second->Q, w.maxQ) << w.path;
      EXPECT_GE(it->second->Q, w.minQ) << w.path;
      if (!w.note.empty()) {
        EXPECT_EQ(it->second->Note, w.note) << w.path;
      }
    }
  }
}

// The keyword-search image's wiped long-name entry made a clean recovery report a failure.
TEST(DamagedFAT, PhantomEntryIsNoFailedSave) {
  std::string dir = dfttDir("2-kwsrch-fat");
  if (dir.empty()) GTEST_SKIP() << "no DFTT images";
  std::string dest = "/dev/shm/kv-damaged-" + std::to_string(::getpid());
  std::filesystem::remove_all(dest);
  auto r = runCLI("recover " + dir + "/2-kwsrch-fat/fat-img-kw.dd --out " + dest + " --all --lang en --no-times");
  std::filesystem::remove_all(dest);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("_f_i_l_e"), std::string::npos) << r.out;
}

namespace {

// A 32 MiB NTFS volume holding hello.txt, made with mkntfs and ntfscp (no mount needed).
std::string ntfsVolume(const std::string& dir, int sector) {
  std::string img = dir + "/vol" + std::to_string(sector) + ".img";
  std::string cmd = "cd '" + dir + "' && rm -f '" + img + "' && truncate -s 32M '" + img + "' && mkntfs -F -Q -s " +
                    std::to_string(sector) + " -c 4096 -L T '" + img + "' >/dev/null 2>&1 && echo hello >h.txt && " +
                    "ntfscp -f '" + img + "' h.txt hello.txt >/dev/null 2>&1";
  return sh(cmd) == 0 ? img : std::string();
}

}  // namespace

TEST(DamagedNTFS, BackupBootSector) {
  if (!have("mkntfs") || !have("ntfscp") || !have("sfdisk") || !have("sgdisk")) GTEST_SKIP() << "needs ntfs-3g tools";
  struct Case {
    const char* name;
    int sector;
    const char* table;  // "" = volume alone; else how the disk's table is written
    bool wipe;          // overwrite the volume's first sector
    const char* firstSector;  // "zero" or "junk"
    bool found;
    bool zeroTable = false;  // clear the MBR's entries afterwards
  } cases[] = {
      {"volume", 512, "", true, "zero", true},
      {"volume-4k", 4096, "", true, "zero", true},
      {"volume-junk", 512, "", true, "junk", true},
      {"mbr-07", 512, "echo 'start=2048, size=65536, type=7' | sfdisk -q disk.img", true, "junk", true},
      {"gpt-basic", 512, "sgdisk -n 1:2048:+32M -t 1:0700 disk.img", true, "junk", true},
      {"mbr-linux-blank", 512, "echo 'start=2048, size=65536, type=83' | sfdisk -q disk.img", true, "zero", true},
      // Another file system's type with something in its first sector is left alone.
      {"mbr-linux-junk", 512, "echo 'start=2048, size=65536, type=83' | sfdisk -q disk.img", true, "junk", false},
      {"intact", 512, "", false, "zero", true},
      // With the table gone the disk is not a volume, though its last sector is a volume's
      // boot sector copy: that copy describes a volume starting elsewhere.
      {"table-gone-copy-at-disk-end", 512, "echo 'start=2048, type=7' | sfdisk -q disk.img", false, "zero", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = scratchDir(std::string("damaged-ntfs-") + c.name);
    std::string vol = ntfsVolume(dir, c.sector);
    ASSERT_FALSE(vol.empty());
    auto v = readFile(vol);
    if (c.wipe) {
      for (size_t i = 0; i < 512; ++i) v[i] = std::strcmp(c.firstSector, "zero") == 0 ? 0 : uint8_t(i * 7 + 1);
    }
    std::vector<uint8_t> img;
    if (*c.table) {
      std::string disk = dir + "/disk.img";
      const char* size = c.zeroTable ? "33M" : "36M";
      ASSERT_EQ(sh("cd '" + dir + "' && rm -f disk.img && truncate -s " + size + " disk.img && " + c.table + " >/dev/null 2>&1"), 0);
      img = readFile(disk);
      ASSERT_GE(img.size(), (1u << 20) + v.size());
      std::copy(v.begin(), v.end(), img.begin() + (1 << 20));
      if (c.zeroTable) std::fill(img.begin() + 446, img.begin() + 510, 0);
    } else {
      img = std::move(v);
    }
    auto s = NewSession(memDisk(img));
    // No case may be opened as a volume where none starts: that fails instead of going RAW.
    EXPECT_FALSE(runScan(*s, {}));
    bool hello = false;
    for (auto& f : s->Files)
      if (f->Name == "hello.txt" && !f->Deleted && f->Q == 3) hello = true;
    EXPECT_EQ(hello, c.found);
  }
}

namespace {

// One attribute-list entry naming where an instance of attribute `type` starting at `vcn` lives.
ntfstest::bytes listEntry(uint32_t type, int64_t vcn, uint32_t rec) {
  ntfstest::bytes e(32, 0);
  ntfstest::put32(e, 0, type);
  ntfstest::put16(e, 4, 32);
  e[7] = 26;
  ntfstest::put64(e, 8, uint64_t(vcn));
  ntfstest::put64(e, 16, ntfstest::ref(rec, 1));
  return e;
}

}  // namespace

// An MFT in two fragments whose second one only an extension record of record 0 maps. The
// extension record may lie in either fragment; a list naming a record that is not record 0's
// extension adds nothing.
TEST(DamagedNTFS, MFTRunListInExtensionRecords) {
  using namespace ntfstest;
  struct Case {
    const char* name;
    uint32_t extRec;    // where the extension record sits
    uint64_t extBase;   // the base reference it carries
    bool lateFound;     // whether the file in the second fragment is found
  } cases[] = {
      {"extension-in-first-fragment", 20, ref(0, 1), true},
      {"foreign-record", 20, ref(7, 1), false},
      {"no-such-record", 200, ref(0, 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vol v;
    v.mftRuns = {{32, 64}, {600, 192}};  // records 0..31, then 32..127
    v.markRange(600, 192);
    auto img = v.finish();
    bytes list;
    using ent = std::tuple<uint32_t, int64_t, uint32_t>;
    for (auto [t, vcn, r] : std::vector<ent>{{0x10, 0, 0}, {0x30, 0, 0}, {0x80, 0, 0}, {0x80, 64, c.extRec}}) {
      auto e = listEntry(t, vcn, r);
      list.insert(list.end(), e.begin(), e.end());
    }
    Rec r0{0, 1, 1, 0, {fileName(ref(5, 5), u"$MFT", 3), resAttr(0x20, list), nonresAttr(0x80, 0, {{32, 64}}, 128 * 1024)}};
    v.img = img;
    v.putRec(0, r0);
    v.put(Vol::mirrLCN * Vol::cs, r0.build());
    if (c.extRec < 128) v.putRec(c.extRec, Rec{c.extRec, 1, 1, c.extBase, {nonresAttr(0x80, 64, {{600, 192}}, 0)}});
    Rec early{30, 1, 1, 0, {stdInfo(1600000000, 1600000000), fileName(ref(5, 5), u"early.txt", 1, 1), dataRes({1})}};
    Rec late{100, 1, 1, 0, {stdInfo(1600000000, 1600000000), fileName(ref(5, 5), u"late.txt", 1, 1), dataRes({2})}};
    v.putRec(30, early);
    v.putRec(100, late);
    auto s = NewSession(memDisk(v.img));
    auto res = ScanNTFS(*s->D, 0, int64_t(v.img.size()), "", *s);
    ASSERT_FALSE(res.err);
    std::set<std::string> names;
    for (auto& f : s->Files) names.insert(f->Name);
    EXPECT_TRUE(names.count("early.txt"));
    EXPECT_EQ(names.count("late.txt") == 1, c.lateFound);
    EXPECT_EQ(res.vol->mft.size(), c.lateFound ? 2u : 1u);
  }
}

// Images of 4 KiB-sector disks: the table is written by the partitioning tools on a loop device
// of that sector size, the volume by its formatter with 4 KiB sectors; the scan of the image file
// must place the partition and read its files.
TEST(DamagedDisk, FourKSectorImages) {
  if (::geteuid() != 0 || !have("losetup") || !have("sgdisk") || !have("sfdisk") || !have("mkntfs") ||
      !have("mkfs.fat") || !have("mcopy"))
    GTEST_SKIP() << "needs root, losetup, sgdisk, sfdisk, mkntfs and mtools";
  struct Case {
    const char* name;
    const char* table;   // run on $dev, a 4 KiB-sector loop device over the 64 MiB disk image
    const char* volume;  // makes v.img (32 MiB, 4 KiB sectors) holding hello.txt
    const char* fs;
  } cases[] = {
      {"gpt-ntfs", "sgdisk -n 1:256:+32M -t 1:0700 $dev",
       "mkntfs -F -Q -s 4096 -c 4096 v.img && ntfscp -f v.img h.txt hello.txt", "NTFS"},
      {"mbr-ntfs", "echo 'start=256, size=8192, type=7' | sfdisk $dev",
       "mkntfs -F -Q -s 4096 -c 4096 v.img && ntfscp -f v.img h.txt hello.txt", "NTFS"},
      {"gpt-fat16", "sgdisk -n 1:256:+32M -t 1:0700 $dev",
       "mkfs.fat -F 16 -S 4096 -s 1 v.img && MTOOLS_SKIP_CHECK=1 mcopy -i v.img h.txt ::hello.txt", "FAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = scratchDir(std::string("damaged-4k-") + c.name);
    std::string out;
    ASSERT_EQ(sh("cd '" + dir + "' && truncate -s 64M disk.img && truncate -s 32M v.img && echo hello >h.txt", &out), 0);
    if (sh("losetup -f --show --sector-size 4096 '" + dir + "/disk.img' 2>/dev/null", &out) != 0)
      GTEST_SKIP() << "no 4 KiB-sector loop device can be attached here";
    std::string dev = out.substr(0, out.find('\n'));
    int rc = sh("dev=" + dev + " && " + c.table + " >/dev/null 2>&1; sync");
    sh("losetup -d " + dev);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(sh("cd '" + dir + "' && { " + c.volume + "; } >/dev/null 2>&1 && " +
                 "dd if=v.img of=disk.img bs=4096 seek=256 conv=notrunc status=none"),
              0);
    auto s = NewSession(memDisk(readFile(dir + "/disk.img")));
    runScan(*s, {});
    ASSERT_EQ(s->Parts.size(), 1u);
    EXPECT_EQ(s->Parts[0].Off, 256 * 4096);
    EXPECT_EQ(s->Parts[0].FS, c.fs);
    bool hello = false;
    for (auto& f : s->Files)
      if (f->Name == "hello.txt" && !f->Deleted && f->Q == 3) hello = true;
    EXPECT_TRUE(hello);
  }
}

// The same on a volume ntfs-3g fragmented: every file it holds is found.
TEST(DamagedNTFS, FragmentedMFTVolume) {
  std::string dir = buildFixture("make_fragmented_mft.sh");
  if (dir.empty()) GTEST_SKIP() << "needs root and ntfs-3g";
  std::set<std::string> want;
  {
    std::ifstream f(dir + "/fragmft.names");
    for (std::string l; std::getline(f, l);) want.insert(l);
  }
  ASSERT_GT(want.size(), 1000u);
  auto s = NewSession(memDisk(readFile(dir + "/fragmft.img")));
  runScan(*s, {});
  std::set<std::string> got;
  for (auto& f : s->Files) got.insert(f->Name);
  std::vector<std::string> missing;
  for (auto& n : want)
    if (!got.count(n)) missing.push_back(n);
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << want.size() << " missing, e.g. " << missing.front();
  EXPECT_EQ(got.size(), want.size());
}
