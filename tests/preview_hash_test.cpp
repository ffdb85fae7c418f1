// Preview fingerprints: remembered only for a whole file the session holds. The save's use of
// them is in save_test.cpp.
#include "engine/results/preview_hash.h"

#include <gtest/gtest.h>

#include <numeric>

#include "test_util.h"

using namespace kv;

TEST(PreviewHash, OnlyForTheWholeFileOfThisSession) {
  auto s = NewSession(kvtest::memDisk(std::vector<uint8_t>(4096)));
  auto f = std::make_shared<FileEntry>();
  f->Name = "p.bin";
  f->Size = 100;
  f->Runs = {{0, 100}};
  s->add(f);
  std::vector<uint8_t> whole(100);
  std::iota(whole.begin(), whole.end(), uint8_t(0));
  std::vector<uint8_t> part(whole.begin(), whole.begin() + 50);
  RememberPreview(*s, *f, part);
  EXPECT_TRUE(s->previewHash.empty());
  FileEntry copy = *f;  // same ID, but not the entry the session holds
  RememberPreview(*s, copy, whole);
  EXPECT_TRUE(s->previewHash.empty());
  RememberPreview(*s, *f, whole);
  EXPECT_EQ(s->previewHash.count(f->ID), 1u);
  EXPECT_EQ(PreviewHash(*s, f->ID), SHA256Of(whole));
  EXPECT_FALSE(PreviewHash(*s, f->ID + 1));
}
