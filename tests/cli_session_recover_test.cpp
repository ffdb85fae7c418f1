// Recovering from a saved scan session: reconnected to its source, it saves what a fresh scan
// would; without its source only files kept inside the session can be saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "engine/base/sha256.h"
#include "test_util.h"

using kvtest::hex;
using kvtest::runCLI;
namespace fs = std::filesystem;

TEST(CLISessionRecover, OnlineAndOffline) {
  std::string dir = kvtest::buildFixture("make_ntfs.sh");
  if (dir.empty()) GTEST_SKIP() << "the NTFS fixture needs root, mkntfs and FUSE";
  std::string work = kvtest::scratchDir("cli-session-recover");
  std::string img = dir + "/ntfs.img";
  // Saves must land on another file system than the image's: tmpfs in /dev/shm.
  std::string out = "/dev/shm/kv-session-recover-" + std::to_string(::getpid());
  if (kvtest::sh("mkdir -p " + out) != 0) GTEST_SKIP() << "no /dev/shm to save into";
  struct Cleanup {
    std::string d;
    ~Cleanup() { std::filesystem::remove_all(d); }
  } cleanup{out};

  ASSERT_EQ(runCLI("scan " + img + " --quiet --session " + work + "/s").status, 0);
  auto direct = runCLI("recover " + img + " --out " + out + "/direct --quiet");
  auto online = runCLI("recover --from-session " + work + "/s.kv2scan --out " + out + "/online --quiet");
  EXPECT_EQ(online.status, direct.status) << online.err;
  EXPECT_EQ(kvtest::sh("diff -r -x '*.csv' " + out + "/direct " + out + "/online"), 0);

  // The recorded source is gone: offline. Non-resident files cannot be saved...
  auto offline = runCLI("recover --from-session " + work + "/s.kv2scan /nonexistent.img --out " + out + "/off --lang en");
  EXPECT_EQ(offline.status, 1);
  EXPECT_NE(offline.err.find("offline"), std::string::npos) << offline.err;

  // ...but a file kept inside its record is.
  const kvtest::NtfsManLine* pick = nullptr;
  auto lines = kvtest::readNtfsManifest(dir);
  for (auto& m : lines)
    if (m.state == "deleted" && m.tags.find("resident") != std::string::npos && m.tags.find("recycle") == std::string::npos &&
        m.size > 0)
      pick = &m;
  ASSERT_NE(pick, nullptr);
  std::string name = pick->path.substr(pick->path.rfind('\\') + 1);
  std::string folder = pick->path.substr(0, pick->path.rfind('\\'));
  auto one = runCLI("recover --from-session " + work + "/s.kv2scan /nonexistent.img --out " + out + "/res --quiet --flat" +
                    " --dir '" + folder + "' --search '" + name + "'");
  EXPECT_EQ(one.status, 0) << one.err;
  bool found = false;
  for (auto& e : fs::recursive_directory_iterator(out + "/res"))
    if (e.path().filename() == name) {
      found = true;
      EXPECT_EQ(hex(kv::SHA256Of(kvtest::readFile(e.path().string()))), pick->sha);
    }
  EXPECT_TRUE(found) << name;
}
