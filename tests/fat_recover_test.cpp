// kirovel2 recover on tool-made FAT32 and exFAT volumes: intact deleted files come back
// byte-exact under their long names and folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "fat_fixture.h"

namespace fs = std::filesystem;
using namespace kvtest;

namespace {

// Runs the recover command into dest, then checks each manifest entry that was deleted with no
// reuse: the file must exist at the same path with the manifest's size and SHA-256, and there must
// be at least 4 such files.
void recoverAndCompare(const std::string& img, const std::string& manifest, const std::string& dest) {
  auto man = readManifest(manifest);
  ASSERT_GT(man.size(), 10u);
  auto r = runCLI("recover '" + img + "' --out '" + dest + "' --lang ko -q");
  EXPECT_EQ(r.status, 0) << r.err;
  int intact = 0;
  for (auto& [path, m] : man) {
    if (m.state != "deleted" || m.reuse != "no") continue;
    ++intact;
    std::string p = path;
    // Manifest paths use backslashes and begin with one, so the slash form appends directly to
    // dest.
    std::replace(p.begin(), p.end(), '\\', '/');
    SCOPED_TRACE(path);
    ASSERT_TRUE(fs::exists(dest + p));
    EXPECT_EQ(int64_t(fs::file_size(dest + p)), m.size);
    EXPECT_EQ(fileSha(dest + p), m.sha);
  }
  EXPECT_GE(intact, 4);
  fs::remove_all(dest);
}

TEST(FatRecover, FAT32DeletedFilesByteExact) {
  for (auto t : {"mkfs.fat", "mcopy", "mmd", "mdel", "mdeltree"})
    if (!have(t)) GTEST_SKIP() << t << " is not installed (scripts/setup test)";
  // An empty result means no separate file system is available to recover into.
  std::string dest = otherFsDir("fat-recover-fat32");
  if (dest.empty()) GTEST_SKIP() << "needs a second file system (/dev/shm) to save into";
  std::string dir = std::string(KV_BINARY_DIR) + "/fixtures/fat", log;
  ASSERT_EQ(buildFixture("make_fat.sh", "32 '" + dir + "'", dir, "fat32.img", &log), 0) << log;
  recoverAndCompare(dir + "/fat32.img", dir + "/fat32.manifest", dest);
}

TEST(FatRecover, ExFATDeletedFilesByteExact) {
  std::string dest = otherFsDir("fat-recover-exfat");
  if (dest.empty()) GTEST_SKIP() << "needs a second file system (/dev/shm) to save into";
  std::string dir = std::string(KV_BINARY_DIR) + "/fixtures/exfat", log;
  int rc = buildFixture("make_exfat.sh", "'" + dir + "'", dir, "exfat.img", &log);
  // 77 is the fixture script's status for cannot run here.
  if (rc == 77) GTEST_SKIP() << "needs a loop device and FUSE: " << log;
  ASSERT_EQ(rc, 0) << log;
  recoverAndCompare(dir + "/exfat.img", dir + "/exfat.manifest", dest);
}

}  // namespace
