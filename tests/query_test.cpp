#include "engine/results/query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "engine/results/result_list.h"
#include "app/record_json.h"
#include "results_fixture.h"

using namespace kv;
using kvtest::F;

namespace {

Query all() {
  Query q;
  q.Sub = true;
  q.Limit = kAllRows;
  return q;
}

std::vector<std::string> namesOf(const Page& p) {
  std::vector<std::string> out;
  for (auto& r : p.Rows) out.push_back(r.Name);
  return out;
}

std::vector<std::string> namesOf(Session& s, Query q) { return namesOf(s.Query(q)); }

}  // namespace

TEST(Query, PagingBounds) {
  auto s = NewSession(nullptr);
  for (int i = 0; i < 1000; ++i) s->add(kvtest::entry({"\\d" + std::to_string(i % 7), "f" + std::to_string(i), i}));
  Query q;
  q.Cat = -1;
  q.Sub = true;
  struct Case {
    int offset, limit;
    size_t rows;
    int firstSize;  // Size of the first row (sort by size), -1 = no rows
  } cases[] = {
      {0, 0, 200, 0},   {0, 5, 5, 0},       {200, 200, 200, 200}, {995, 10, 5, 995},
      {1000, 200, 0, -1}, {5000, 200, 0, -1}, {-3, 2, 2, 0},        {10, kAllRows, 990, 10},
  };
  q.Sort = "size";
  for (auto& c : cases) {
    q.Offset = c.offset;
    q.Limit = c.limit;
    Page p = s->Query(q);
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " limit " << c.limit);
    EXPECT_EQ(p.Total, 1000);
    EXPECT_EQ(p.Size, 999 * 1000 / 2);
    ASSERT_EQ(p.Rows.size(), c.rows);
    if (c.firstSize >= 0) {
      EXPECT_EQ(p.Rows[0].Size, c.firstSize);
    }
  }
}

TEST(Query, SortKeysAndTies) {
  auto s = kvtest::sessionOf({
      {"\\b", "b.jpg", 5, false, 2, 300},
      {"\\a", "A.JPG", 5, false, 1, 100, 1, "", false, 0, "JPG"},
      {"\\B", "c.png", 9, false, 3, 200},
      {"\\a", "ä.txt", 1, false, 0, 0},
      {"\\a", "Ä2.txt", 5, false, 2, 100},
  });
  struct Case {
    const char* sort;
    bool desc;
    std::vector<std::string> want;
  } cases[] = {
      // equal sizes keep discovery order in both directions
      {"size", false, {"ä.txt", "b.jpg", "A.JPG", "Ä2.txt", "c.png"}},
      {"size", true, {"c.png", "b.jpg", "A.JPG", "Ä2.txt", "ä.txt"}},
      {"time", false, {"ä.txt", "A.JPG", "Ä2.txt", "c.png", "b.jpg"}},
      {"q", true, {"c.png", "b.jpg", "Ä2.txt", "A.JPG", "ä.txt"}},
      // ext and dir compare bytes: upper case first
      {"ext", false, {"A.JPG", "b.jpg", "c.png", "ä.txt", "Ä2.txt"}},
      {"dir", false, {"c.png", "A.JPG", "ä.txt", "Ä2.txt", "b.jpg"}},
      // name ignores case, also beyond ASCII
      {"name", false, {"A.JPG", "b.jpg", "c.png", "ä.txt", "Ä2.txt"}},
      {"", true, {"Ä2.txt", "ä.txt", "c.png", "b.jpg", "A.JPG"}},
      {"bogus", false, {"A.JPG", "b.jpg", "c.png", "ä.txt", "Ä2.txt"}},
  };
  for (auto& c : cases) {
    Query q = all();
    q.Sort = c.sort;
    q.Desc = c.desc;
    EXPECT_EQ(namesOf(*s, q), c.want) << c.sort << (c.desc ? " desc" : "");
  }

  // A list already in name order stays as it is; names equal but for case keep their order
  // either way.
  auto t = kvtest::sessionOf({{"", "a.txt", 1}, {"", "A.TXT", 1}, {"", "b.txt", 1}, {"", "ÄB", 1}});
  Query q = all();
  EXPECT_EQ(namesOf(*t, q), (std::vector<std::string>{"a.txt", "A.TXT", "b.txt", "ÄB"}));
  q.Desc = true;
  EXPECT_EQ(namesOf(*t, q), (std::vector<std::string>{"ÄB", "b.txt", "a.txt", "A.TXT"}));
}

TEST(Query, Filters) {
  auto s = kvtest::sessionOf({
      {"\\A", "direct.jpg", 1048576, true, 3, 1000, 1},
      {"\\A\\B", "below.JPG", 2000000, false, 2, 0, 2},
      {"\\AB", "sibling.png", 10, true, 1, 5000, 3},
      {"", "rootfile", 0, true, 0, 3000, 5},
      {"\\a", "lower.doc", 500, false, 0, 2000, 4},
  });
  struct Case {
    const char* what;
    std::function<void(Query&)> set;
    std::vector<std::string> want;
  } cases[] = {
      {"dir exact", [](Query& q) { q.Sub = false, q.Dir = "\\A"; }, {"direct.jpg"}},
      {"dir with sub", [](Query& q) { q.Dir = "\\A"; }, {"below.JPG", "direct.jpg"}},
      {"root only", [](Query& q) { q.Sub = false; }, {"rootfile"}},
      {"ext with dot and case", [](Query& q) { q.Ext = " .JPG"; }, {"below.JPG", "direct.jpg"}},
      {"no extension", [](Query& q) { q.Ext = "__NONE__"; }, {"rootfile"}},
      {"deleted only", [](Query& q) { q.DelOnly = true; }, {"direct.jpg", "rootfile", "sibling.png"}},
      {"category", [](Query& q) { q.Cat = 2; }, {"lower.doc"}},
      {"category other", [](Query& q) { q.Cat = 0; }, {"rootfile"}},
      {"min quality", [](Query& q) { q.MinQ = 2; }, {"below.JPG", "direct.jpg"}},
      {"size bounds inclusive", [](Query& q) { q.MinSize = 10, q.MaxSize = 1048576; }, {"direct.jpg", "lower.doc", "sibling.png"}},
      {"max size 0 is no bound", [](Query& q) { q.MinSize = 1000000, q.MaxSize = 0; }, {"below.JPG", "direct.jpg"}},
      {"date from drops unknown times", [](Query& q) { q.DateFrom = 1; }, {"direct.jpg", "lower.doc", "rootfile", "sibling.png"}},
      {"date range", [](Query& q) { q.DateFrom = 1000, q.DateTo = 3000; }, {"direct.jpg", "lower.doc", "rootfile"}},
      {"source", [](Query& q) { q.Src = 3; }, {"sibling.png"}},
  };
  for (auto& c : cases) {
    Query q = all();
    c.set(q);
    EXPECT_EQ(namesOf(*s, q), c.want) << c.what;
  }
}

TEST(Query, SearchPathsAndAliases) {
  auto s = kvtest::sessionOf({
      {"\\Users\\User\\Pictures", "cat.jpg"},
      {"\\Users\\user\\Desktop", "todo.txt"},
      {"\\Users\\user\\Desktop\\sub", "deep.txt"},
      {"\\Other", "ÄRGER.txt"},
      {"", "users.txt"},
  });
  s->addDirAlias("\\Users\\user\\Desktop", "바탕화면");
  s->addDirAlias("\\Users\\user\\Desktop", "Escritorio");
  struct Case {
    const char* search;
    std::vector<std::string> want;
  } cases[] = {
      {"users/user", {"cat.jpg", "deep.txt", "todo.txt"}},  // "/" reads as a backslash
      {"  PICTURES\\CAT ", {"cat.jpg"}},
      {"바탕", {"deep.txt", "todo.txt"}},         // alias of the folder (and its subfolders)
      {"user\\바탕화면\\sub", {"deep.txt"}},      // a path written with the alias
      {"escritorio/todo", {"todo.txt"}},
      {"ärger", {"ÄRGER.txt"}},                   // case folds beyond ASCII
      {"users", {"cat.jpg", "deep.txt", "todo.txt", "users.txt"}},
      {"*.txt", {}},                              // no wildcards
      {"", {"cat.jpg", "deep.txt", "todo.txt", "users.txt", "ÄRGER.txt"}},
  };
  for (auto& c : cases) {
    Query q = all();
    q.Search = c.search;
    EXPECT_EQ(namesOf(*s, q), c.want) << c.search;
  }
}

TEST(Query, ScopeFolder) {
  auto s = kvtest::sessionOf({
      {"\\파티션1\\Users\\User\\Desktop", "a.txt"},
      {"\\Users\\UserX", "b.txt"},
      {"\\Data\\Users\\User", "c.txt"},
      {"\\$Recycle.Bin\\S-1-5-21", "$RABC.jpg"},
      {"\\Docs", "restored.doc", 0, true, 0, 0, 1, "", true},
      {"\\$recycle.bin2", "not.txt"},
      {"\\Users\\u\\Bureau", "fr.txt"},
      {"\\Users\\u\\Bureau\\x", "fr2.txt"},
  });
  s->addDirAlias("\\Users\\u\\Bureau", "바탕화면");
  struct Case {
    const char* scope;
    std::vector<std::string> want;
  } cases[] = {
      {"\\Users\\User", {"a.txt", "c.txt"}},
      {"users/user/", {"a.txt", "c.txt"}},
      {"$RECYCLE", {"$RABC.jpg", "restored.doc"}},
      {"$recycle", {}},  // only the exact marker means the recycle bin
      {"바탕화면", {"fr.txt", "fr2.txt"}},  // a scope named by a folder's alias
      {" \\ ", {"$RABC.jpg", "a.txt", "b.txt", "c.txt", "fr.txt", "fr2.txt", "not.txt", "restored.doc"}},
  };
  for (auto& c : cases) {
    Query q = all();
    q.ScopeDir = c.scope;
    EXPECT_EQ(namesOf(*s, q), c.want) << c.scope;
  }
}

TEST(Query, CacheServesPagesAndFollowsChanges) {
  auto s = kvtest::sessionOf({
      {"", "a.jpg", 1, true, 3, 0, 1, "파일 앞부분이 다른 내용으로 바뀜(덮어씀)"},
      {"", "b.jpg", 2, true, 3},
  });
  Query q = all();
  q.MinQ = 3;
  q.Limit = 1;
  EXPECT_EQ(s->Query(q).Total, 2);
  auto cached = s->qcList;
  q.Offset = 1;  // paging reuses the sorted list
  EXPECT_EQ(namesOf(s->Query(q)), std::vector<std::string>{"b.jpg"});
  EXPECT_EQ(s->qcList, cached);

  // Notes are translated when the page is built, so a cached result follows the language.
  q.Offset = 0;
  EXPECT_EQ(s->Query(q).Rows[0].Note, "파일 앞부분이 다른 내용으로 바뀜(덮어씀)");
  {
    kvtest::LangScope en("en");
    EXPECT_EQ(s->Query(q).Rows[0].Note, "The start of the file was replaced by other content (overwritten)");
    EXPECT_EQ(s->qcList, cached);
  }

  // A quality change followed by the stale mark (as the verify pass does) refilters.
  {
    std::unique_lock lk(s->mu);
    s->Files[0]->Q = 1;
  }
  s->markQueryStale();
  EXPECT_EQ(s->Query(q).Total, 1);

  // A new file refreshes the result even without a mark.
  s->add(kvtest::entry({"", "c.jpg", 3, true, 3}));
  EXPECT_EQ(s->Query(q).Total, 2);

  // Another sort is another query.
  cached = s->qcList;
  q.Desc = true;
  EXPECT_EQ(s->Query(q).Rows[0].Name, "c.jpg");
  EXPECT_NE(s->qcList, cached);
}

TEST(Selection, TicksViewsAndTotals) {
  auto s = kvtest::sessionOf({
      {"\\A", "1.jpg", 10}, {"\\A", "2.jpg", 20}, {"\\B", "3.jpg", 40}, {"\\B", "4.jpg", 80}, {"\\B", "5.txt", 160},
  });
  EXPECT_EQ(s->Select({0, 2, 4, 99, -1}, true), std::make_pair(int64_t(3), int64_t(210)));  // unknown ids ignored
  EXPECT_EQ(s->Select({4}, false), std::make_pair(int64_t(2), int64_t(50)));

  Query view = all();
  view.Dir = "\\B";
  view.Sub = false;
  view.Ext = "jpg";
  Page p = s->Query(view);
  ASSERT_EQ(p.Rows.size(), 2u);
  EXPECT_TRUE(p.Rows[0].Sel);   // 3.jpg
  EXPECT_FALSE(p.Rows[1].Sel);  // 4.jpg
  EXPECT_EQ(p.SelCount, 2);     // the whole selection, not only the view
  EXPECT_EQ(p.SelSize, 50);

  // Unticking a view removes only its files.
  EXPECT_EQ(s->SelectQuery(false, view), std::make_pair(int64_t(1), int64_t(10)));
  // Select-all of a view after clearing leaves exactly the view selected.
  s->Select({0, 1, 4}, true);
  s->ClearSel();
  EXPECT_EQ(s->SelectQuery(true, view), std::make_pair(int64_t(2), int64_t(120)));
  std::vector<int32_t> ids;
  for (auto& f : s->Selected()) ids.push_back(f->ID);
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 3}));
  // Also when the view was never listed (no cached result to reuse).
  Query other = all();
  other.Ext = "txt";
  EXPECT_EQ(s->SelectQuery(true, other), std::make_pair(int64_t(3), int64_t(280)));
}

// Once duplicates were removed, IDs go through byID: removed files are gone from lookups and the
// selection, and new files continue after the last ID ever given.
TEST(Selection, IdIndexAfterRemovals) {
  auto s = kvtest::sessionOf({{"", "0.jpg", 1}, {"", "1.jpg", 2}, {"", "2.jpg", 4}, {"", "3.jpg", 8}});
  s->Select({1, 3}, true);
  {
    std::unique_lock lk(s->mu);
    s->byID = s->Files;
    s->hasByID = true;
    s->byID[1] = nullptr;
    s->Files.erase(s->Files.begin() + 1);
  }
  s->markQueryStale();
  s->add(kvtest::entry({"", "4.jpg", 16}));
  EXPECT_EQ(s->Files.back()->ID, 4);
  EXPECT_EQ(s->File(4)->Name, "4.jpg");
  EXPECT_EQ(s->File(3)->Name, "3.jpg");
  EXPECT_EQ(s->File(1), nullptr);
  EXPECT_EQ(s->File(5), nullptr);
  EXPECT_EQ(s->File(-1), nullptr);
  EXPECT_EQ(s->SelCounts(), std::make_pair(int64_t(1), int64_t(8)));
  EXPECT_EQ(s->Select({1, 4}, true), std::make_pair(int64_t(2), int64_t(24)));
  ASSERT_EQ(s->Selected().size(), 2u);
  EXPECT_EQ(s->Selected()[1]->Name, "4.jpg");
  EXPECT_EQ(s->Query(all()).Total, 4);
}

// The selection's figures are kept incrementally; after any mix of calls they must equal a count
// of the selected files themselves.
TEST(Selection, KeptFiguresMatchARecount) {
  auto s = NewSession(nullptr);
  for (int i = 0; i < 300; ++i) s->add(kvtest::entry({"\\d" + std::to_string(i % 5), std::to_string(i) + ".jpg", 1 + i}));
  uint32_t seed = 7;
  auto rnd = [&](uint32_t n) { return ((seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFFFF) % n; };
  for (int step = 0; step < 400; ++step) {
    switch (rnd(6)) {
      case 0:
      case 1: {
        std::vector<int32_t> ids;
        for (int k = 0; k < 10; ++k) ids.push_back(int32_t(rnd(320)) - 5);
        s->Select(ids, rnd(2) == 0);
        break;
      }
      case 2: {
        Query q = all();
        q.Dir = "\\d" + std::to_string(rnd(5));
        if (rnd(2)) s->Query(q);  // sometimes from the cached view
        s->SelectQuery(rnd(3) != 0, q);
        break;
      }
      case 3:
        if (rnd(8) == 0) s->ClearSel();
        break;
      case 4:
        if (rnd(20) == 0) {  // duplicates removed: the file leaves the list and the index
          std::unique_lock lk(s->mu);
          if (!s->hasByID) s->byID = s->Files, s->hasByID = true;
          size_t at = rnd(uint32_t(s->Files.size()));
          s->byID[size_t(s->Files[at]->ID)] = nullptr;
          s->Files.erase(s->Files.begin() + std::ptrdiff_t(at));
        }
        break;
      default:
        s->add(kvtest::entry({"\\d0", "new.jpg", 1000}));
    }
    int64_t n = 0, bytes = 0;
    for (auto& f : s->Selected()) ++n, bytes += f->Size;
    ASSERT_EQ(s->SelCounts(), std::make_pair(n, bytes)) << "step " << step;
    Query one = all();
    one.Limit = 1;
    Page p = s->Query(one);
    ASSERT_EQ(p.SelCount, n);
    ASSERT_EQ(p.SelSize, bytes);
  }
}

TEST(QueryJSON, PageKeysAndLenientQuery) {
  Query q = nlohmann::json::parse(R"({"dir":"\\A","sub":true,"limit":5,"minQ":"x","offset":1e12,"desc":1})").get<Query>();
  EXPECT_EQ(q.Cat, 0);  // missing reads as zero, as the page expects
  EXPECT_EQ(q.Dir, "\\A");
  EXPECT_TRUE(q.Sub);
  EXPECT_EQ(q.Limit, 5);
  EXPECT_EQ(q.MinQ, 0);
  EXPECT_EQ(q.Offset, std::numeric_limits<int>::max());
  EXPECT_FALSE(q.Desc);
  Query zero;
  zero.Cat = 0;
  EXPECT_EQ(nlohmann::json::parse("[1]").get<Query>(), zero);

  Row r;
  r.ID = 7;
  r.Name = "a";
  nlohmann::json j = r;
  EXPECT_FALSE(j.contains("note"));
  EXPECT_EQ(j["x"], false);
  r.Note = "n";
  j = r;
  EXPECT_EQ(j["note"], "n");
  TreeItem t;
  j = t;
  EXPECT_FALSE(j.contains("a"));
  t.Alias = "x";
  j = t;
  EXPECT_EQ(j["a"], "x");
}

// The page asks for trees, pages and ticks while the scan worker adds files and the verify pass
// re-marks quality: nothing may block for good, and once the adding stops every answer is exact.
TEST(Concurrency, BrowsingDuringAScan) {
  auto s = NewSession(nullptr);
  constexpr int kFiles = 20000;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < kFiles; ++i) {
      s->add(kvtest::entry({"\\d" + std::to_string(i % 50) + "\\e" + std::to_string(i % 7), std::to_string(i) + ".jpg", 1, i % 2 == 0, 3}));
      if (i % 1000 == 999) {
        {
          std::unique_lock lk(s->mu);
          s->Files[size_t(i / 2)]->Q = 1;
        }
        s->markQueryStale();
      }
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&, r] {
      Query q = all();
      q.Limit = 200;
      q.Search = r == 0 ? "" : "e3";
      q.MinQ = r == 2 ? 3 : 0;
      while (!done) {
        Page p = s->Query(q);
        EXPECT_LE(p.Rows.size(), 200u);
        s->Tree("", r == 1);
        s->TypeTree(false);
        s->Select({int32_t(p.Total / 2)}, true);
        s->LiveDeleted("", -1, 10);
        s->Summary();
      }
    });
  worker.join();
  for (auto& t : readers) t.join();
  s->buildTree();
  EXPECT_EQ(s->tree->root()->count, kFiles);
  EXPECT_EQ(s->treeDel->root()->count, kFiles / 2);
  EXPECT_EQ(s->Query(all()).Total, kFiles);
  Query good = all();
  good.MinQ = 3;
  EXPECT_EQ(s->Query(good).Total, kFiles - kFiles / 1000);
}

// The exported result list writes the query's rows in the query's order; the rows of a page and
// the entries behind them give the same file.
TEST(ResultList, RowsOfAQueryInEnglish) {
  auto s = kvtest::sessionOf({
      {"\\A", "b \"quoted\", name.jpg", 10, true, 2, 1706745599, 5, "파일 앞부분이 다른 내용으로 바뀜(덮어씀)"},
      {"", "a.txt", 3, false, 0, 0, 1},
  });
  kvtest::LangScope en("en");
  Query q = all();
  std::string fromRows = resultListCSV(s->Query(q).Rows);
  EXPECT_EQ(fromRows, resultListCSV(s->QueryFiles(q)));
  EXPECT_EQ(fromRows,
            "\xEF\xBB\xBF"
            "Folder,Name,Size,Modified,Category,Status,Found by,Note\r\n"
            "\"\",\"a.txt\",3,,Documents,Normal/,NTFS,\"\"\r\n"
            "\"\\A\",\"b \"\"quoted\"\", name.jpg\",10,2024-01-31 23:59,Photos,Deleted/Fair,RAW search,"
            "\"The start of the file was replaced by other content (overwritten)\"\r\n");
}
