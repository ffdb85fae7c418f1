#include "engine/results/tree.h"

#include <gtest/gtest.h>

#include "results_fixture.h"

using namespace kv;
using kvtest::F;

namespace {

std::vector<std::string> names(const std::vector<TreeItem>& items) {
  std::vector<std::string> out;
  for (auto& i : items) out.push_back(i.Name);
  return out;
}

}  // namespace

TEST(Tree, EmptySession) {
  auto s = kvtest::sessionOf({});
  EXPECT_TRUE(s->Tree("", false).empty());
  auto groups = s->TypeTree(false);
  ASSERT_EQ(groups.size(), 6u);
  std::vector<int> order;
  for (auto& g : groups) {
    order.push_back(g.Cat);
    EXPECT_EQ(g.Count, 0);
    EXPECT_TRUE(g.Exts.empty());
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 0}));
}

// Counts add up into every ancestor; the root counts every file once; deleted-only trees hold
// only folders with deleted files.
TEST(Tree, CountsRollUpAndDeletedOnly) {
  auto s = kvtest::sessionOf({
      {"\\A\\B", "b.jpg", 10, true},
      {"\\A\\C", "c.jpg", 20},
      {"\\A", "a.txt", 5, true},
      {"", "root.txt", 7},
      {"\\Z\\Y\\X", "deep.txt", 1},
  });
  s->buildTree();
  auto top = s->Tree("", false);
  ASSERT_EQ(names(top), (std::vector<std::string>{"A", "Z"}));
  EXPECT_EQ(top[0].Path, "\\A");
  EXPECT_EQ(top[0].Count, 3);
  EXPECT_EQ(top[0].Size, 35);
  EXPECT_EQ(top[0].Kids, 2);
  EXPECT_EQ(top[1].Kids, 1);
  EXPECT_EQ(s->tree->root()->count, 5);  // the root-level file counts only at the root
  EXPECT_EQ(s->tree->root()->size, 43);

  auto a = s->Tree("\\A", false);
  ASSERT_EQ(names(a), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(a[0].Kids, 0);
  EXPECT_EQ(s->Tree("\\Z\\Y", false)[0].Path, "\\Z\\Y\\X");

  auto del = s->Tree("", true);
  ASSERT_EQ(names(del), (std::vector<std::string>{"A"}));
  EXPECT_EQ(del[0].Count, 2);
  EXPECT_EQ(del[0].Kids, 1);  // \A\C holds only a live file
  EXPECT_EQ(s->treeDel->root()->count, 2);

  EXPECT_TRUE(s->Tree("\\nowhere", false).empty());
  EXPECT_TRUE(s->Tree("\\A\\C", true).empty());
}

TEST(Tree, ChildOrderAliasesAndDisplayNames) {
  auto s = kvtest::sessionOf({
      {"\\b", "1.txt"},
      {"\\[RAW 검색]\\사진", "f1.jpg"},
      {"\\c", "1.txt"},
      {"\\A", "1.txt"},
      {"\\파티션2 DATA (NTFS)\\사진", "x.jpg"},
      {"\\[찾은 파티션3] (FAT32)", "y.txt"},
  });
  s->addDirAlias("\\A", "First");
  s->addDirAlias("\\A", "Second");
  auto top = s->Tree("", false);
  EXPECT_EQ(names(top), (std::vector<std::string>{"A", "b", "c", "파티션2 DATA (NTFS)", "[RAW 검색]", "[찾은 파티션3] (FAT32)"}));
  EXPECT_EQ(top[0].Alias, "First");
  EXPECT_EQ(top[1].Alias, "");

  kvtest::LangScope en("en");
  top = s->Tree("", false);
  EXPECT_EQ(names(top), (std::vector<std::string>{"A", "b", "c", "Partition 2 DATA (NTFS)", "[Found partition 3] (FAT32)", "[RAW search]"}));
  EXPECT_EQ(top[3].Path, "\\파티션2 DATA (NTFS)");  // paths stay as stored; only names are shown translated
  // A category folder is translated inside the carved-files folder only.
  EXPECT_EQ(names(s->Tree("\\[RAW 검색]", false)), (std::vector<std::string>{"Photos"}));
  EXPECT_EQ(names(s->Tree("\\파티션2 DATA (NTFS)", false)), (std::vector<std::string>{"사진"}));
}

TEST(Tree, RebuildIsThrottledWhileFilesArrive) {
  auto s = kvtest::sessionOf({{"\\A", "1.txt"}});
  EXPECT_EQ(s->Tree("", false)[0].Count, 1);  // first request builds
  s->add(kvtest::entry({"\\A", "2.txt"}));
  EXPECT_EQ(s->Tree("", false)[0].Count, 1);  // within the second: same tree
  s->lastTreeAt -= std::chrono::seconds(2);
  EXPECT_EQ(s->Tree("", false)[0].Count, 2);
  s->add(kvtest::entry({"\\A", "3.txt"}));
  s->buildTree();  // what the end of a scan does
  EXPECT_EQ(s->Tree("", false)[0].Count, 3);
}

// Deleted flags re-marked after a build show up in the next one (lost partitions are re-marked
// after their files were added).
TEST(Tree, ForcedRebuildSeesRemarkedDeletedFlags) {
  auto s = kvtest::sessionOf({{"\\L", "1.txt"}});
  EXPECT_TRUE(s->Tree("", true).empty());
  {
    std::unique_lock lk(s->mu);
    s->Files[0]->Deleted = true;
  }
  s->buildTree();
  EXPECT_EQ(s->Tree("", true).size(), 1u);
}

TEST(Tree, HostileFolderPaths) {
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "\\d";
  auto s = kvtest::sessionOf({{deep, "x"}, {"\\T\\", "trailing"}, {"noslash", "y"}});
  s->buildTree();
  EXPECT_EQ(s->tree->root()->count, 3);
  EXPECT_EQ(s->tree->find(deep)->count, 1);
  EXPECT_EQ(s->tree->find("\\T")->count, 1);
  auto top = s->Tree("", false);
  ASSERT_EQ(names(top), (std::vector<std::string>{"d", "noslash", "T"}));
  EXPECT_EQ(s->Tree("\\T", false)[0].Name, "");  // "\T\" is a child with an empty name
}

TEST(TypeTree, GroupsExtensionsAndCategories) {
  auto s = kvtest::sessionOf({
      {"", "a.jpg", 100, true},
      {"", "b", 10, false, 0, 0, 1, "", false, 1, " JPG"},
      {"", "c.png", 500},
      {"", "d.gif", 500},
      {"", "e", 7, true, 0, 0, 1, "", false, 1},
      {"", "odd.bin", 3, false, 0, 0, 1, "", false, 9},
      {"", "notes.txt", 4, true},
  });
  auto g = s->TypeTree(false);
  ASSERT_EQ(g[0].Cat, 1);
  EXPECT_EQ(g[0].Count, 5);
  EXPECT_EQ(g[0].Size, 1117);
  ASSERT_EQ(g[0].Exts.size(), 4u);
  // count desc, then size desc, then extension text
  EXPECT_EQ(g[0].Exts[0].Ext, "jpg");
  EXPECT_EQ(g[0].Exts[0].Count, 2);
  EXPECT_EQ(g[0].Exts[0].Size, 110);
  EXPECT_EQ(g[0].Exts[1].Ext, "gif");
  EXPECT_EQ(g[0].Exts[2].Ext, "png");
  EXPECT_EQ(g[0].Exts[3].Ext, std::string(kNoExt));
  EXPECT_EQ(g[5].Cat, 0);  // a category above 5 counts as other
  EXPECT_EQ(g[5].Count, 1);
  EXPECT_EQ(g[5].Exts[0].Ext, "bin");
  EXPECT_EQ(g[0].Name, "사진");

  kvtest::LangScope en("en");
  auto d = s->TypeTree(true);
  EXPECT_EQ(d[0].Name, "Photos");
  EXPECT_EQ(d[0].Count, 2);
  EXPECT_EQ(d[1].Count, 1);
  EXPECT_EQ(d[5].Count, 0);
}
