// Times the result browser on a synthetic session of a few million files: the first query of a
// filter (one pass and one sort), a page from the cache, a search, a scope, the type tree and a
// folder-tree build. Prints one line per step; run by hand: query_bench [FILES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/results/query.h"
#include "engine/results/tree.h"

using namespace kv;
using Clock = std::chrono::steady_clock;

namespace {

// Runs f once and prints its wall time in milliseconds beside the count f returns, so each step's
// lambda must return something convertible to size_t.
template <class F>
void timed(const char* what, F&& f) {
  auto t0 = Clock::now();
  size_t n = f();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::printf("%-40s %10.1f ms  (%zu)\n", what, ms, n);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for a non-numeric argument, which adds no files.
  int n = argc > 1 ? std::atoi(argv[1]) : 2'000'000;
  auto s = NewSession(nullptr);
  static const char* const exts[] = {"jpg", "txt", "docx", "mp4", "zip", "bin", "png", "pdf"};
  static const char* const tops[] = {"Users\\user\\Documents", "Users\\user\\Pictures", "Windows\\System32", "Program Files\\App", "data"};
  uint32_t seed = 12345;
  // A 32-bit linear congruential generator with a fixed seed, so every run builds the same
  // session; unsigned arithmetic wraps by definition.
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u; };
  timed("add", [&] {
    for (int i = 0; i < n; ++i) {
      auto e = std::make_shared<FileEntry>();
      uint32_t r = rnd();
      // Folder picked from r: top by r % 5, subfolder by (r >> 8) % 2000; e.g. r = 7 gives tops[2]
      // and "\d0".
      e->Dir = std::string("\\파티션1 (NTFS)\\") + tops[r % 5] + "\\d" + std::to_string((r >> 8) % 2000);
      e->Name = "File_" + std::to_string(r % 1000003) + "." + exts[(r >> 4) % 8];
      e->Size = int64_t(r % 10'000'000);
      e->MTime = 1'600'000'000 + int64_t(r % 100'000'000);
      // About one file in three comes out deleted.
      e->Deleted = r % 3 == 0;
      e->Q = uint8_t(r % 4);
      e->Src = 1;
      s->add(std::move(e));
    }
    return size_t(n);
  });
  // The search through an alias path below relies on this alias.
  s->addDirAlias("\\파티션1 (NTFS)\\Users\\user\\Documents", "문서");

  Query q;
  q.Sub = true;
  timed("query all, by name (filter + sort)", [&] { return size_t(s->Query(q).Total); });
  // Same filter and order as the query before; only the offset changes.
  q.Offset = 200000;
  timed("next page from the cache", [&] { return s->Query(q).Rows.size(); });
  q.Offset = 0;
  q.Sort = "size";
  q.Desc = true;
  timed("query all, by size desc", [&] { return size_t(s->Query(q).Total); });
  q.Sort.clear();
  q.Desc = false;
  q.DelOnly = true;
  q.Cat = 1;
  timed("deleted photos", [&] { return size_t(s->Query(q).Total); });
  // Reset so DelOnly and Cat from the previous step don't narrow the search.
  q = Query{};
  q.Sub = true;
  q.Search = "file_12";
  timed("search file_12", [&] { return size_t(s->Query(q).Total); });
  q.Search = "문서/d1";
  timed("search through an alias path", [&] { return size_t(s->Query(q).Total); });
  q.Search.clear();
  q.ScopeDir = "\\Users\\user";
  timed("scope \\Users\\user", [&] { return size_t(s->Query(q).Total); });
  timed("type tree", [&] { return s->TypeTree(false).size(); });
  timed("folder trees (forced build)", [&] {
    // Build explicitly so the timing includes the tree construction and not just the lookup.
    s->buildTree();
    return s->Tree("", false).size();
  });
  Query every;
  every.Sub = true;
  timed("select a whole view", [&] { return size_t(s->SelectQuery(true, every).first); });
  timed("page with the selection counted", [&] { return size_t(s->Query(every).SelCount); });
  timed("untick 200 files", [&] {
    std::vector<int32_t> ids;
    // Ids 0, 7, ..., 1393, all below the default file count.
    for (int32_t i = 0; i < 200; ++i) ids.push_back(i * 7);
    return size_t(s->Select(ids, false).first);
  });
  return 0;
}
