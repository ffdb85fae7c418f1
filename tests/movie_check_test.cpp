// The movie container check the save runs on a written copy: the walk over top-level boxes.
#include "engine/formats/movie_check.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_util.h"

using namespace kv;
using kvtest::box;

TEST(MovieCheck, TopLevelBoxWalk) {
  // Wraps a byte vector as the read callback. A read at or past the end returns 0 bytes with
  // EndOfFile, and a read that runs past the end returns what it got plus EndOfFile.
  auto ok = [](const std::vector<uint8_t>& v) {
    return movieContainerOK(
        [&v](std::span<uint8_t> b, int64_t off) -> IOResult {
          if (off >= int64_t(v.size())) return {0, engErr::EndOfFile()};
          size_t n = std::min(b.size(), v.size() - size_t(off));
          std::copy_n(v.begin() + off, n, b.begin());
          // e.g. an 8-byte read at offset 95 of 100 bytes copies 5 and reports EndOfFile.
          return {int64_t(n), n < b.size() ? engErr::EndOfFile() : engErr()};
        },
        int64_t(v.size()));
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> v;
    bool want;
  };
  std::vector<Case> cases;
  // Fills a fresh vector with the build lambda and records it with its expected verdict.
  auto add = [&](const char* what, bool want, auto build) {
    std::vector<uint8_t> v;
    build(v);
    cases.push_back({what, v, want});
  };
  add("moov after mdat", true, [](auto& v) { box(v, "ftyp", 16), box(v, "mdat", 100), box(v, "moov", 8); });
  add("moov first", true, [](auto& v) { box(v, "ftyp", 16), box(v, "moov", 40), box(v, "free", 0), box(v, "mdat", 1); });
  add("empty moov", false, [](auto& v) { box(v, "ftyp", 16), box(v, "mdat", 100), box(v, "moov", 0); });
  add("moov of 7 payload bytes", false, [](auto& v) { box(v, "mdat", 100), box(v, "moov", 7); });
  add("no moov (recording cut)", false, [](auto& v) { box(v, "ftyp", 16), box(v, "mdat", 100); });
  add("empty mdat", false, [](auto& v) { box(v, "ftyp", 16), box(v, "mdat", 0), box(v, "moov", 20); });
  add("last box claims too much", false, [](auto& v) { box(v, "ftyp", 16), box(v, "moov", 20), box(v, "mdat", 100, 500); });
  add("box smaller than its header", false, [](auto& v) { box(v, "moov", 20), box(v, "mdat", 10), box(v, "free", 0, 4); });
  add("size 0 runs to the end", true, [](auto& v) { box(v, "moov", 20), box(v, "mdat", 50, 0); });
  add("trailing bytes shorter than a header", false, [](auto& v) { box(v, "moov", 20), box(v, "mdat", 5), v.push_back(0); });
  add("64-bit mdat size", true, [](auto& v) {
    box(v, "moov", 20);
    // A size field of 1 means a 64-bit size follows the type: 40 covers the 16-byte header plus
    // the 24 zero bytes added next, so the box ends exactly at the file's end.
    std::vector<uint8_t> big = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 40};
    v.insert(v.end(), big.begin(), big.end());
    v.insert(v.end(), 24, 0);
  });
  add("64-bit size with too few bytes left", false, [](auto& v) {
    box(v, "moov", 20);
    // Only 2 of the 8 bytes of the 64-bit size are present.
    std::vector<uint8_t> cut = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0};
    v.insert(v.end(), cut.begin(), cut.end());
  });
  add("empty file", false, [](auto&) {});
  // The streamed label names the failing case.
  for (auto& c : cases) EXPECT_EQ(ok(c.v), c.want) << c.what;
}
