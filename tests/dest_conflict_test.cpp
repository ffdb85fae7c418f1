// Same volume, same disk: the check that keeps a save or an image off the source's drive.
#include <sys/stat.h>

#include <fstream>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "test_util.h"

using namespace kv;

TEST(DestConflict, SameFileSystemAndOthers) {
  std::string d = kvtest::scratchDir("dest");
  std::string img = d + "/src.img";
  std::ofstream(img) << "image";
  // The file system holding the image, also through a folder that does not exist yet: writing
  // beside the image cannot change it (volumes read from the image are tested with loop devices).
  for (std::string dst : {d, d + "/not/yet/here"}) {
    auto c = platform::destConflict(img, dst);
    EXPECT_FALSE(c.sameVol) << dst;
    EXPECT_FALSE(platform::destBlocked(c, false));
  }
  auto missing = platform::destConflict(d + "/no-such.img", d);
  EXPECT_FALSE(missing.sameVol || missing.sameDisk);
  // Another file system (a RAM disk) is not the image's volume.
  struct stat a{}, b{};
  if (::stat("/dev/shm", &b) == 0 && ::stat(d.c_str(), &a) == 0 && a.st_dev != b.st_dev) {
    auto c = platform::destConflict(img, "/dev/shm/kv-dest-test");
    EXPECT_FALSE(c.sameVol);
    EXPECT_FALSE(platform::destBlocked(c, false));
  }
  // Whole-disk rule: the same disk blocks only when the whole disk is read.
  EXPECT_TRUE(platform::destBlocked({false, true}, true));
  EXPECT_FALSE(platform::destBlocked({false, true}, false));
}
