// A found file's compact fields: each must hold exactly what the standard type it replaces
// would, on both sides of the point where it stops keeping its contents inside the entry.
#include "engine/session/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kv;

namespace {

// Lengths around each text's inline limit (15 bytes for Ext, 38 for Name) and far past it.
const size_t kLens[] = {0, 1, 14, 15, 16, 37, 38, 39, 40, 255, 4000};

std::string textOf(size_t n, char seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char(seed + i % 23);
  return s;
}

template <class T>
void checkText(const char* what) {
  for (size_t n : kLens) {
    SCOPED_TRACE(::testing::Message() << what << " length " << n);
    const std::string want = textOf(n, 'a');
    T t;
    t = want;
    EXPECT_EQ(t.size(), n);
    EXPECT_EQ(std::string_view(t), want);
    EXPECT_EQ(std::string(t.c_str()), want);  // NUL-terminated at every length
    T copy = t;
    T moved = std::move(copy);
    EXPECT_EQ(moved, want);
    EXPECT_TRUE(copy.empty());
    // Replacing the text with a longer, a shorter and a piece of itself.
    for (size_t m : kLens) {
      T u = moved;
      u = textOf(m, 'A');
      EXPECT_EQ(u, textOf(m, 'A')) << m;
      u = moved;
      u = std::string_view(u).substr(n / 3, n / 2);
      EXPECT_EQ(u, want.substr(n / 3, n / 2));
    }
    EXPECT_EQ(t + "!", want + "!");
    EXPECT_EQ(t < textOf(n + 1, 'a'), true);
  }
}

TEST(FileEntryFields, TextsHoldWhatTheyAreGivenAtEveryLength) {
  checkText<InlineString<16>>("Ext");
  checkText<InlineString<39>>("Name");
  checkText<SharedText>("Note");
  FileEntry e;
  e.Name = textOf(39, 'x');
  e.Ext = "jpg";
  FileEntry c = e;
  e.Name = "";
  EXPECT_EQ(c.Name, textOf(39, 'x'));
  EXPECT_EQ(c.Ext, "jpg");
}

TEST(FileEntryFields, RunListsMatchAVectorGrownTheSameWay) {
  // Negative lengths only come from damaged session files, and must come back as they went in.
  const std::vector<kv::Run> pool = {{4096, 8192}, {-1, 4096}, {0, 0}, {512, -7}, {1 << 30, 512}, {77, 1}, {9, 9}};
  for (size_t start = 0; start < pool.size(); ++start) {
    std::vector<kv::Run> want;
    RunList got;
    for (size_t k = 0; k < 6; ++k) {
      SCOPED_TRACE(::testing::Message() << "from " << start << ", " << k << " runs");
      EXPECT_EQ(got, want);
      EXPECT_EQ(got.size(), want.size());
      EXPECT_EQ(got.empty(), want.empty());
      RunList copy = got, assigned;
      assigned = want;
      EXPECT_EQ(copy, want);
      EXPECT_EQ(assigned, want);
      RunList moved = std::move(copy);
      EXPECT_EQ(moved, want);
      EXPECT_TRUE(copy.empty());
      EXPECT_EQ(std::vector<kv::Run>(moved), want);
      const kv::Run r = pool[(start + k) % pool.size()];
      want.push_back(r);
      got.push_back(r);
    }
    got.clear();
    EXPECT_TRUE(got.empty());
  }
  FileEntry e;
  e.Runs = {{4096, 100}, {-1, 4096}, {8192, 4096}};
  EXPECT_EQ(e.Start(), 4096);
  EXPECT_EQ(e.Frags(), 2);
}

TEST(FileEntryFields, ResidentBytesKeepTheirContents) {
  for (size_t n : {size_t(0), size_t(1), size_t(700), size_t(65536)}) {
    std::vector<uint8_t> want(n);
    for (size_t i = 0; i < n; ++i) want[i] = uint8_t(i * 31);
    ResBytes r;
    r = want;
    EXPECT_EQ(r, want) << n;
    EXPECT_EQ(r.empty(), n == 0);
    ResBytes copy = r;
    EXPECT_EQ(std::vector<uint8_t>(copy), want);
    if (n) copy[0] ^= 1;
    EXPECT_EQ(r, want) << "a copy shares nothing";
    r.assign(r.begin() + n / 2, r.end());
    EXPECT_EQ(r, std::vector<uint8_t>(want.begin() + long(n / 2), want.end()));
  }
}

}  // namespace
