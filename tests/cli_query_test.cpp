// The scan command's listing filters on a real NTFS volume: what is listed, in which order,
// in each output format, and how bad filter values are refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "engine/base/textcase.h"
#include "test_util.h"

using kvtest::runCLI;

namespace {

// Returns an empty path when mkntfs or ntfs-3g is missing or the fixture script fails, and each
// test skips on that empty path.
std::string image() {
  for (auto t : {"mkntfs", "ntfs-3g"})
    if (!kvtest::have(t)) return {};
  std::string dir = kvtest::buildFixture("make_listing_ntfs.sh");
  // An empty fixture folder is passed back unchanged rather than turned into "/listing.img", so
  // the caller's empty check still works.
  return dir.empty() ? dir : dir + "/listing.img";
}

// Splits on '\n' only: a final newline adds no empty entry, and a '\r' stays at the end of its
// line, which the CSV checks below rely on.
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
  // Each row's arguments follow --json; want holds the "n" field of every printed line in order,
  // so one comparison checks both which files pass the filter and how they are sorted.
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
    // With --json, every stdout line must parse as one JSON object per listed file; a line that
    // does not parse throws and fails the test.
    auto r = runCLI("scan " + img + " --quiet --json " + c.args);
    ASSERT_EQ(r.status, 0) << c.args << "\n" << r.err;
    std::vector<std::string> got;
    for (auto& l : lines(r.out)) {
      auto j = nlohmann::json::parse(l);
      // Besides the name, each record must carry the start, id and x keys.
      EXPECT_TRUE(j.contains("start") && j.contains("id") && j.contains("x")) << l;
      got.push_back(j["n"]);
    }
    EXPECT_EQ(got, c.want) << c.args;
  }
}

TEST(CLIQuery, ListAndCSVFollowTheQuery) {
  std::string img = image();
  if (img.empty()) GTEST_SKIP() << "needs mkntfs and ntfs-3g";
  // With --sub and ascending size, the three files under \Docs come out as a.txt (5000), then
  // c.txt, then B.TXT.
  auto l = runCLI("scan " + img + " -q --list --dir /Docs --sub --sort size");
  ASSERT_EQ(l.status, 0) << l.err;
  auto ls = lines(l.out);
  ASSERT_EQ(ls.size(), 3u) << l.out;
  // deleted mark, quality, size, time, path
  EXPECT_EQ(ls[0].substr(0, 2), "- ");
  EXPECT_NE(ls[0].find(" 5000  "), std::string::npos) << ls[0];
  // The path is printed with backslashes, two spaces after the preceding column.
  EXPECT_TRUE(ls[0].ends_with("  \\Docs\\a.txt")) << ls[0];
  EXPECT_TRUE(ls[1].ends_with("  \\Docs\\Sub\\c.txt")) << ls[1];
  EXPECT_EQ(ls[2].substr(0, 2), "* ");
  EXPECT_TRUE(ls[2].ends_with("  \\Docs\\B.TXT")) << ls[2];

  // Without --sub only the two files directly in \Docs appear, largest first: B.TXT (9000), then
  // a.txt (5000); --lang en fixes the header words.
  auto c = runCLI("scan " + img + " -q --csv --lang en --dir /Docs --sort size --desc");
  ASSERT_EQ(c.status, 0) << c.err;
  auto cs = lines(c.out);
  ASSERT_EQ(cs.size(), 3u) << c.out;
  // The header starts with the UTF-8 byte order mark, and the '\r' left by lines() shows each row
  // ends in CRLF.
  EXPECT_EQ(cs[0], "\xEF\xBB\xBF" "Folder,Name,Size,Modified,Category,Status,Found by,Note\r");
  // Folder and name are always quoted; the size is written bare.
  EXPECT_TRUE(cs[1].starts_with("\"\\Docs\",\"B.TXT\",9000,")) << cs[1];
  EXPECT_NE(cs[1].find(",Documents,Deleted/"), std::string::npos) << cs[1];
  EXPECT_TRUE(cs[2].starts_with("\"\\Docs\",\"a.txt\",5000,")) << cs[2];
}

TEST(CLIQuery, BadFilterValuesAreUsageErrors) {
  std::string img = image();
  if (img.empty()) GTEST_SKIP() << "needs mkntfs and ntfs-3g";
  // An unknown sort key or category, number values the options refuse, and --list combined with
  // --json or --csv must each exit with status 2 and write nothing to stdout.
  for (auto args : {"--sort bogus", "--cat pics", "--cat 6", "--min-q 4", "--json --list", "--csv --list"}) {
    auto r = runCLI("scan " + img + " -q " + args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << args;
  }
}

// The listing against the answer key of the larger NTFS volume: every file the key says is
// still findable and that a filter admits is listed, and nothing else.
TEST(CLIQuery, ListingsMatchTheNTFSAnswerKey) {
  // Skipped unless running as root with both tools present, the conditions the larger fixture is
  // built under.
  if (::getuid() != 0 || !kvtest::have("mkntfs") || !kvtest::have("ntfs-3g")) GTEST_SKIP() << "needs root, mkntfs and ntfs-3g";
  std::string dir = kvtest::buildFixture("make_ntfs.sh");
  ASSERT_FALSE(dir.empty());
  struct Key {
    std::string path, state;
  };
  std::vector<Key> key;
  std::ifstream in(dir + "/manifest.tsv");
  for (std::string l; std::getline(in, l);) {
    std::vector<std::string> f;
    std::istringstream ls(l);
    for (std::string c; std::getline(ls, c, '\t');) f.push_back(c);
    // A manifest row with fewer than six tab-separated fields fails the test.
    ASSERT_GE(f.size(), 6u) << l;
    // Column 0 is the path, 3 the state, 5 the tags; rows in state gone or tagged orphan or
    // recycle are left out of the key.
    if (f[3] == "gone" || f[5].find("orphan") != std::string::npos || f[5].find("recycle") != std::string::npos) continue;
    key.push_back({f[0], f[3]});
  }
  // Guards against a truncated or empty manifest making every comparison trivially pass.
  ASSERT_GT(key.size(), 100u);
  auto lower = [](const std::string& s) { return kv::asciiLower(s); };
  // Each predicate restates its filter on manifest paths. The exact folder "\small\d00\" is 11
  // characters long, so no backslash from index 11 on means no subfolder; search is matched
  // lowercased, with "/" standing for "\".
  struct Case {
    std::string args;
    std::function<bool(const Key&)> want;
  } cases[] = {
      {"--dir '\\small\\d00'", [](const Key& k) { return k.path.rfind("\\small\\d00\\", 0) == 0 && k.path.find('\\', 11) == std::string::npos; }},
      {"--dir /data --sub", [](const Key& k) { return k.path.rfind("\\data\\", 0) == 0; }},
      {"--search D07/M", [&](const Key& k) { return lower(k.path).find("d07\\m") != std::string::npos; }},
      {"--dir /small/d01 --deleted-only", [](const Key& k) { return k.path.rfind("\\small\\d01\\", 0) == 0 && k.state == "deleted"; }},
  };
  for (auto& c : cases) {
    auto r = runCLI("scan '" + dir + "/ntfs.img' -q --json " + c.args);
    ASSERT_EQ(r.status, 0) << c.args << "\n" << r.err;
    std::multiset<std::string> got, want;
    std::string prev;
    for (auto& l : lines(r.out)) {
      auto j = nlohmann::json::parse(l);
      std::string name = j["n"];
      // The folder and name are joined with "\" to match the key's path form; a multiset makes
      // duplicates count.
      got.insert(j["d"].get<std::string>() + "\\" + name);
      // prev starts empty, so the first name always passes; after that, names must not decrease
      // when lowercased.
      EXPECT_LE(lower(prev), lower(name)) << c.args;  // listed by name
      prev = name;
    }
    for (auto& k : key)
      if (c.want(k)) want.insert(k.path);
    // Each filter must select something, so an empty listing cannot match an empty expectation.
    EXPECT_FALSE(want.empty()) << c.args;
    EXPECT_EQ(got, want) << c.args;
  }
}
