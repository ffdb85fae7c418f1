// The scan command's listing filters on a real NTFS volume: what is listed, in which order,
// in each output format, and how bad filter values are refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "test_util.h"

using kvtest::runCLI;

namespace {

std::string image() {
  for (auto t : {"mkntfs", "ntfs-3g"})
    if (!kvtest::have(t)) return {};
  std::string dir = kvtest::buildFixture("make_listing_ntfs.sh");
  return dir.empty() ? dir : dir + "/listing.img";
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace

TEST(CLIQuery, FiltersAndOrder) {
  std::string img = image();
  if (img.empty()) GTEST_SKIP() << "needs mkntfs and ntfs-3g";
  struct Case {
    const char* args;
    std::vector<std::string> want;  // names, in output order
  } cases[] = {
      {"", {"a.txt", "B.TXT", "c.txt", "d.txt", "p.jpg", "root.bin"}},
      {"--dir /Docs", {"a.txt", "B.TXT"}},  // exact folder: not \Docs\Sub, not \DocsX
      {"--dir '\\Docs\\' --sub --sort size --desc", {"B.TXT", "c.txt", "a.txt"}},
      {"--dir ''", {"root.bin"}},
      {"--ext .TXT --search docs", {"a.txt", "B.TXT", "c.txt", "d.txt"}},
      {"--search 'docs/sub'", {"c.txt"}},
      {"--cat photos", {"p.jpg"}},
      {"--cat 0 --min-q 1", {"root.bin"}},
      {"--sort ext", {"root.bin", "p.jpg", "a.txt", "B.TXT", "c.txt", "d.txt"}},
      {"--deleted-only", {"B.TXT", "p.jpg"}},
  };
  for (auto& c : cases) {
    auto r = runCLI("scan " + img + " --quiet --json " + c.args);
    ASSERT_EQ(r.status, 0) << c.args << "\n" << r.err;
    std::vector<std::string> got;
    for (auto& l : lines(r.out)) {
      auto j = nlohmann::json::parse(l);
      EXPECT_TRUE(j.contains("start") && j.contains("id") && j.contains("x")) << l;
      got.push_back(j["n"]);
    }
    EXPECT_EQ(got, c.want) << c.args;
  }
}

TEST(CLIQuery, ListAndCSVFollowTheQuery) {
  std::string img = image();
  if (img.empty()) GTEST_SKIP() << "needs mkntfs and ntfs-3g";
  auto l = runCLI("scan " + img + " -q --list --dir /Docs --sub --sort size");
  ASSERT_EQ(l.status, 0) << l.err;
  auto ls = lines(l.out);
  ASSERT_EQ(ls.size(), 3u) << l.out;
  // deleted mark, quality, size, time, path
  EXPECT_EQ(ls[0].substr(0, 2), "- ");
  EXPECT_NE(ls[0].find(" 5000  "), std::string::npos) << ls[0];
  EXPECT_TRUE(ls[0].ends_with("  \\Docs\\a.txt")) << ls[0];
  EXPECT_TRUE(ls[1].ends_with("  \\Docs\\Sub\\c.txt")) << ls[1];
  EXPECT_EQ(ls[2].substr(0, 2), "* ");
  EXPECT_TRUE(ls[2].ends_with("  \\Docs\\B.TXT")) << ls[2];

  auto c = runCLI("scan " + img + " -q --csv --lang en --dir /Docs --sort size --desc");
  ASSERT_EQ(c.status, 0) << c.err;
  auto cs = lines(c.out);
  ASSERT_EQ(cs.size(), 3u) << c.out;
  EXPECT_EQ(cs[0], "\xEF\xBB\xBF" "Folder,Name,Size,Modified,Category,Status,Found by,Note\r");
  EXPECT_TRUE(cs[1].starts_with("\"\\Docs\",\"B.TXT\",9000,")) << cs[1];
  EXPECT_NE(cs[1].find(",Documents,Deleted/"), std::string::npos) << cs[1];
  EXPECT_TRUE(cs[2].starts_with("\"\\Docs\",\"a.txt\",5000,")) << cs[2];
}

TEST(CLIQuery, BadFilterValuesAreUsageErrors) {
  std::string img = image();
  if (img.empty()) GTEST_SKIP() << "needs mkntfs and ntfs-3g";
  for (auto args : {"--sort bogus", "--cat pics", "--cat 6", "--min-q 4", "--json --list", "--csv --list"}) {
    auto r = runCLI("scan " + img + " -q " + args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << args;
  }
}
