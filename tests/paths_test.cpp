// Output names: safeComp's cleaning and cutting, uniquePath's free names.
#include "engine/base/paths.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "test_util.h"

using namespace kv;
namespace fs = std::filesystem;

TEST(Paths, SafeComp) {
  struct Case {
    std::string in, want;
  };
  std::vector<Case> cases = {
      {"con.txt", "_con.txt"},   {"CoN", "_CoN"},        {"LPT1", "_LPT1"},       {"lpt9.log.gz", "_lpt9.log.gz"},
      {"COM0", "COM0"},          {"COM10", "COM10"},     {"console.txt", "console.txt"},
      {"a:b?.txt", "a_b_.txt"},  {"<>\"/\\|*", "_______"}, {"tab\there", "tab_here"},
      {"report. ", "report"},    {"...", "_"},           {"", "_"},               {"..", "_"},
      {"  .", "_"},              {"사진.jpg", "사진.jpg"},  {"nul .txt", "nul .txt"},
  };
  for (auto& c : cases) EXPECT_EQ(safeComp(c.in), c.want) << c.in;

  auto units = [](const std::string& s) {
    size_t u = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if ((c & 0xC0) != 0x80) u += c >= 0xF0 ? 2 : 1;
    }
    return u;
  };
  // 300 ASCII characters ending in .jpeg: 255 units, extension kept.
  std::string longName = std::string(295, 'x') + ".jpeg";
  std::string cut = safeComp(longName);
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_EQ(cut.substr(cut.size() - 5), ".jpeg");
  // An exactly 255-unit name is left alone; 256 is cut.
  EXPECT_EQ(safeComp(std::string(255, 'y')), std::string(255, 'y'));
  EXPECT_EQ(safeComp(std::string(256, 'y')).size(), 255u);
  // Korean and astral characters: whole characters only, within 255 units and 255 bytes.
  std::string ko;
  for (int i = 0; i < 200; ++i) ko += "가";
  for (std::string name : {ko + ".hwp", std::string(250, 'a') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80.txt"}) {
    std::string c = safeComp(name);
    EXPECT_LE(units(c), 255u);
    EXPECT_LE(c.size(), 255u);
    EXPECT_EQ(c.substr(c.size() - 4), name.substr(name.size() - 4));
    EXPECT_EQ(name.compare(0, c.size() - 4, c, 0, c.size() - 4), 0) << "cut in the middle of a character";
  }
  // An extension longer than 16 bytes is not kept apart.
  std::string longExt = std::string(290, 'z') + ".abcdefghijklmnopq";
  EXPECT_EQ(safeComp(longExt), std::string(255, 'z'));
}

TEST(Paths, UniquePath) {
  std::string d = kvtest::scratchDir("unique");
  EXPECT_EQ(uniquePath(d + "/a.jpg"), d + "/a.jpg");
  std::ofstream(d + "/a.jpg") << "1";
  EXPECT_EQ(uniquePath(d + "/a.jpg"), d + "/a (2).jpg");
  std::ofstream(d + "/a (2).jpg") << "2";
  EXPECT_EQ(uniquePath(d + "/a.jpg"), d + "/a (3).jpg");
  std::ofstream(d + "/README") << "1";
  EXPECT_EQ(uniquePath(d + "/README"), d + "/README (2)");
  fs::create_directories(d + "/v1.0");
  std::ofstream(d + "/v1.0/notes") << "1";
  EXPECT_EQ(uniquePath(d + "/v1.0/notes"), d + "/v1.0/notes (2)");
  std::ofstream(d + "/x.tar.gz") << "1";
  EXPECT_EQ(uniquePath(d + "/x.tar.gz"), d + "/x.tar (2).gz");
  // A dangling link is something that exists: creating over it must not follow it.
  fs::create_symlink(d + "/nowhere", d + "/link.txt");
  EXPECT_EQ(uniquePath(d + "/link.txt"), d + "/link (2).txt");
}
