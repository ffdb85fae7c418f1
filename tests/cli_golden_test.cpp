// What the command line prints is relied on by scripts, so it is pinned: scripts/cli-outputs runs
// a fixed set of commands (quick and deep scans in every output form and several languages,
// session save and reload, recover with its CSV and the saved files' hashes) over the DFTT images,
// and every byte must equal tests/golden/cli/. A refactor that changes one byte fails here; a
// change meant to alter output regenerates the files with KV_UPDATE_GOLDEN=1 and shows in review.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/test_util.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

TEST(CLIGolden, OutputsOverDFTTImagesAreUnchanged) {
  struct Img {
    const char* zip;
    const char* file;
  };
  const Img imgs[] = {
      {"5-fat-daylight", "daylight.dd"},       {"6-undel-fat", "6-fat-undel.dd"},
      {"7-undel-ntfs", "7-ntfs-undel.dd"},     {"8-jpeg-search", "8-jpeg-search.dd"},
      {"9-fat-label", "9-fat-label.dd"},       {"1-extend-part", "ext-part-test-2.dd"},
  };
  fs::path scratch = kvtest::scratchDir("cli-golden");
  fs::path in = scratch / "images", out = scratch / "out";
  fs::create_directories(in);
  for (auto& i : imgs) {
    fs::path src;
    for (auto& e : fs::recursive_directory_iterator(kvtest::dfttDir(i.zip)))
      if (e.path().filename() == i.file) src = e.path();
    ASSERT_FALSE(src.empty()) << i.zip;
    fs::create_symlink(src, in / i.file);
  }
  std::string cmd = std::string("KV_OUTPUTS_NO_DEVICES=1 ") + KV_SOURCE_DIR + "/scripts/cli-outputs '" + KV_CLI + "' '" +
                    in.string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  fs::path golden = fs::path(KV_SOURCE_DIR) / "tests/golden/cli";
  if (std::getenv("KV_UPDATE_GOLDEN")) {
    fs::remove_all(golden);
    fs::create_directories(golden);
    for (auto& e : fs::directory_iterator(out)) fs::copy_file(e.path(), golden / e.path().filename());
    GTEST_SKIP() << "golden outputs rewritten in " << golden;
  }
  std::set<std::string> want, got;
  for (auto& e : fs::directory_iterator(golden)) want.insert(e.path().filename());
  for (auto& e : fs::directory_iterator(out)) got.insert(e.path().filename());
  EXPECT_EQ(got, want) << "the set of outputs changed";
  for (auto& name : want) {
    if (!got.count(name)) continue;
    if (slurp(golden / name) != slurp(out / name)) {
      std::string diff;
      kvtest::sh("diff '" + (golden / name).string() + "' '" + (out / name).string() + "' | head -20", &diff);
      ADD_FAILURE() << name << " differs from the golden output:\n" << diff;
    }
  }
}
