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
