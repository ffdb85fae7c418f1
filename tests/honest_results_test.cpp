// What the command line reports is what happened: a stopped scan says so and fails, a volume cut
// short by the end of its image says so and grades the files it cannot hold, and a name that
// needs a " (n)" suffix still fits the file system.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/base/paths.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

// Ctrl-C during a long deep scan: what was found is kept, the summary and the saved session's
// log say the scan stopped, and the exit status is a failure.
TEST(HonestResults, StoppedScanSaysSoAndFails) {
  std::string d = kvtest::scratchDir("stopped-scan");
  ASSERT_EQ(kvtest::sh("truncate -s 64G '" + d + "/big.img'"), 0);
  std::string err;
  int rc = kvtest::sh("timeout -s INT --preserve-status 1 " + std::string(KV_CLI) + " scan '" + d +
                          "/big.img' --deep --lang en --session '" + d + "/s.kv2scan' 2>&1 >/dev/null",
                      &err);
  EXPECT_EQ(rc, 1) << err;
  EXPECT_TRUE(contains(err, "Scan stopped")) << err;
  EXPECT_TRUE(contains(err, "kirovel2: Stopped")) << err;
  std::string session;
  ASSERT_EQ(kvtest::sh("gzip -dc '" + d + "/s.kv2scan'", &session), 0);
  EXPECT_TRUE(contains(session, "Scan stopped")) << session.substr(0, 400);
  fs::remove(d + "/big.img");
}

// The first part of a FAT image: files wholly inside it keep their grade; a file cut by the end
// and one past it are graded poor with a note; the log says the volume is cut.
TEST(HonestResults, CutImageGradesFilesPastItsEnd) {
  std::string dftt = kvtest::dfttDir("6-undel-fat");
  ASSERT_FALSE(dftt.empty());
  std::string d = kvtest::scratchDir("cut-image");
  std::string img = d + "/cut.dd";
  ASSERT_EQ(kvtest::sh("head -c 50688 '" + dftt + "/6-undel-fat/6-fat-undel.dd' > '" + img + "'"), 0);
  auto r = kvtest::runCLI("scan " + img + " --json --lang en");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "but the source holds only 50688")) << r.err;
  std::map<std::string, nlohmann::json> byName;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line);
    byName[j["n"].get<std::string>()] = j;
  }
  struct gradeCase {
    const char* name;
    int q;
    const char* note;  // "" = none
  };
  for (auto& c : std::vector<gradeCase>{{"_rag1.dat", 3, ""},
                                        {"_rag2.dat", 3, ""},
                                        {"_ing.dat", 1, "Cut off by the end of the source"},
                                        {"_ult1.dat", 1, "Its data lies past the end of the source"}}) {
    ASSERT_TRUE(byName.count(c.name)) << c.name << "\n" << r.out;
    auto& j = byName[c.name];
    EXPECT_EQ(j["q"].get<int>(), c.q) << c.name;
    std::string note = j.contains("note") ? j["note"].get<std::string>() : "";
    if (*c.note) EXPECT_TRUE(contains(note, c.note)) << c.name << ": " << note;
    else EXPECT_EQ(note, "") << c.name;
  }
}

// A name at the length limit gets its " (n)" by giving up the end of its stem, never its
// extension, in bytes (multi-byte characters are cut whole).
TEST(HonestResults, UniqueNameFitsTheLimitAfterItsSuffix) {
  std::string d = kvtest::scratchDir("unique-long");
  std::string korean;
  for (int i = 0; i < 83; ++i) korean += "가";  // 249 bytes
  struct nameCase {
    std::string name, want;
  };
  std::vector<nameCase> cases = {
      {std::string(250, 'a') + ".txt", std::string(247, 'a') + " (2).txt"},
      {korean + ".txt", std::string(korean, 0, 246) + " (2).txt"},
      {"short.txt", "short (2).txt"},
      {std::string(255, 'b'), std::string(251, 'b') + " (2)"},
  };
  for (auto& c : cases) {
    ASSERT_LE(c.name.size(), 255u);
    std::string p = d + "/" + c.name;
    std::ofstream(p) << "x";
    ASSERT_TRUE(fs::exists(p)) << c.name;
    std::string got = kv::uniquePath(p);
    EXPECT_EQ(got, d + "/" + c.want) << c.name;
    std::ofstream(got) << "y";
    EXPECT_TRUE(fs::exists(got)) << got;
  }
}
