// Recovery never writes to what it recovers from: after a scan, a deep scan and a recover of a
// read-only image, its bytes and its modification time are as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "test_util.h"

TEST(SourceUntouched, ScanAndRecoverLeaveAReadOnlyImageAlone) {
  std::string dir = kvtest::buildFixture("make_ntfs.sh");
  if (dir.empty()) GTEST_SKIP() << "the NTFS fixture needs root, mkntfs and FUSE";
  std::string work = kvtest::scratchDir("source-untouched");
  std::string img = work + "/ro.img";
  ASSERT_EQ(kvtest::sh("cp --sparse=always " + dir + "/ntfs.img " + img + " && chmod 0444 " + img), 0);
  struct stat before{};
  ASSERT_EQ(::stat(img.c_str(), &before), 0);
  auto sumBefore = kvtest::readFile(img);

  std::string out = "/dev/shm/kv-untouched-" + std::to_string(::getpid());
  ASSERT_EQ(kvtest::runCLI("scan " + img + " --quiet --json").status, 0);
  ASSERT_EQ(kvtest::runCLI("scan " + img + " --deep --quiet").status, 0);
  auto r = kvtest::runCLI("recover " + img + " --out " + out + " --quiet");
  EXPECT_NE(r.status, 2) << r.err;
  std::filesystem::remove_all(out);

  struct stat after{};
  ASSERT_EQ(::stat(img.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_TRUE(kvtest::readFile(img) == sumBefore);
}
