// The scan summary and the newest-deleted list the page shows while a scan runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "engine/results/query.h"
#include "results_fixture.h"

using namespace kv;

TEST(LiveDeleted, NewestFirstWithLimits) {
  auto s = NewSession(nullptr);
  // Of i in 0..699, the 234 multiples of 3 stay live, so 466 entries are deleted; odd i get .jpg
  // names and even i get .txt.
  for (int i = 0; i < 700; ++i) s->add(kvtest::entry({"\\d", "f" + std::to_string(i) + (i % 2 ? ".jpg" : ".txt"), i, i % 3 != 0}));
  // A limit of zero or below falls back to 100 rows, and larger limits return at most the 466
  // deleted entries.
  struct Case {
    int limit;
    size_t rows;
  } cases[] = {{0, 100}, {-5, 100}, {7, 7}, {500, 466}, {100000, 466}};
  for (auto& c : cases) {
    auto p = s->LiveDeleted("", -1, c.limit);
    EXPECT_EQ(p.Total, 466) << c.limit;
    EXPECT_EQ(p.Rows.size(), std::min<size_t>(c.rows, 500)) << c.limit;
  }
  auto p = s->LiveDeleted("", 1, 3);  // photos: odd i, deleted when i % 3 != 0
  ASSERT_EQ(p.Rows.size(), 3u);
  EXPECT_EQ(p.Rows[0].Name, "f697.jpg");
  EXPECT_EQ(p.Rows[1].Name, "f695.jpg");
  EXPECT_EQ(p.Rows[2].Name, "f691.jpg");
  // The uppercase filter still matches the lowercase names f690 to f699, so the name match ignores
  // case.
  EXPECT_EQ(s->LiveDeleted("F69", -1, 0).Total, 6);  // f691 f692 f694 f695 f697 f698
}

TEST(Summary, CountsAndTranslatedFacts) {
  auto s = kvtest::sessionOf({
      {"", "a.jpg", 10, true, 3, 0, 1},
      {"", "b.jpg", 20, false, 2, 0, 2},
      {"", "c.doc", 40, true, 1, 0, 5},
      {"", "d.bin", 80, true, 0, 0, 4, "", false, 9},
  });
  {
    // Parts and VolInfo are filled while holding the session's mutex.
    std::unique_lock lk(s->mu);
    Part p;
    p.Index = 1;
    p.Type = "기본 데이터";
    s->Parts.push_back(p);
    s->VolInfo["파일시스템"] = "NTFS";
    s->VolInfo["클러스터"] = "4096바이트";
  }
  s->logLine("hello");
  // Summary is built with English as the language, so the Korean part type and info keys come back
  // translated.
  kvtest::LangScope en("en");
  auto sm = s->Summary();
  EXPECT_EQ(sm.Total, 4);
  EXPECT_EQ(sm.Deleted, 3);
  EXPECT_EQ(sm.ByCat, (std::array<int, 6>{1, 2, 1, 0, 0, 0}));
  EXPECT_EQ(sm.DelByCat, (std::array<int, 6>{1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(sm.ByQ, (std::array<int, 4>{1, 1, 0, 1}));
  // 130 is the deleted entries' sizes, 10 + 40 + 80; the live b.jpg's 20 is left out.
  EXPECT_EQ(sm.DelSize, 130);
  EXPECT_EQ(sm.BySrc, (std::array<int, 6>{0, 1, 1, 0, 1, 1}));
  ASSERT_EQ(sm.Parts.size(), 1u);
  EXPECT_EQ(sm.Parts[0].Type, "Basic data");
  EXPECT_EQ(sm.Info["File system"], "NTFS");
  EXPECT_EQ(sm.Info.count("파일시스템"), 0u);
  ASSERT_EQ(sm.Log.size(), 1u);
  // Only the end is checked, because the stored log line carries a prefix before the text.
  EXPECT_TRUE(sm.Log[0].ends_with(" hello"));
  EXPECT_EQ(sm.Bad, 0);
}
