// The format list is what the sweep, the verify pass, the categories and the save's movie
// check are built from; these tests catch a record that contradicts another or its carver.
#include <set>
#include <string>

#include "engine/carve/carve.h"
#include "engine/formats/headok.h"
#include "engine/formats/movie_check.h"
#include "platform/platform.h"
#include "tests/test_util.h"

using namespace kv;
using namespace kvtest;

namespace {

std::shared_ptr<Disk> openFixture(const std::string& path) {
  platform::RawSource src;
  if (platform::OpenRaw(path, src)) return nullptr;
  return std::make_shared<Disk>(src.reader, src.size, src.sector, src.name);
}

}  // namespace

TEST(FormatList, RecordsAreConsistent) {
  std::set<std::string_view> seen;
  for (const Format& f : Formats()) {
    SCOPED_TRACE(std::string(f.ext));
    auto own = [&](std::string_view e) {
      EXPECT_TRUE(seen.insert(e).second) << e << " belongs to two records";
      EXPECT_EQ(FindFormat(e), &f) << e;
      for (char c : e) EXPECT_FALSE(c >= 'A' && c <= 'Z') << e << " is looked up in lower case";
    };
    own(f.ext);
    eachExt(f.aliases, own);
    if (!f.carves()) {
      EXPECT_TRUE(f.sweep.empty()) << "a sweep test without a carver";
      EXPECT_TRUE(f.yields.empty());
      continue;
    }
    // The sweep indexes a test by its first byte, or by a 4-byte word when it starts later.
    ASSERT_FALSE(f.sweep.magic.empty());
    if (f.sweep.at > 0) {
      EXPECT_TRUE(f.sweep.magic.size() >= 4 && f.sweep.at + 4 <= 64);
    }
    if (f.carve) {
      EXPECT_TRUE(f.limit > 0 && f.budget > 0 && f.minRead > 0);
    }
    eachExt(f.yields, [&](std::string_view e) {
      const Format* y = FindFormat(e);
      ASSERT_NE(y, nullptr) << e << " is reported by a carver but has no record";
      EXPECT_FALSE(y->carves()) << e << " would be carved by two records";
    });
  }
  EXPECT_LE(sweepRowCount(), kMaxSweepRows) << "rows past the mask would never be tested";
}

TEST(FormatList, WhatIsBuiltFromTheRecords) {
  struct Case {
    const char* ext;
    uint8_t cat;
    bool movie;
  } cases[] = {
      {"jpeg", CatPhotos, false}, {"heif", CatPhotos, false}, {"htm", CatDocuments, false}, {"mov", CatVideos, true},
      {"m4v", CatVideos, true},   {"3gp", CatVideos, false},  {"m4a", CatMusic, false},     {"7z", CatArchives, false},
      // Carved as a picture, but a file system's .avif was never categorised.
      {"avif", CatOther, false},  {"apk", CatOther, false},   {"nosuch", CatOther, false},  {"JPG", CatOther, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(CatOfExt(c.ext), c.cat) << c.ext;
    EXPECT_EQ(isMovieFormat(c.ext), c.movie) << c.ext;
  }
}

// Every file the sweep carves from the fixture image passes the verify pass's test for the
// extension it was given, and was recognised by a record that declares that extension: a
// carver reporting an undeclared extension would be skipped when only that category is chosen.
TEST(FormatList, CarvedFilesMatchTheirRecords) {
  std::string dir = buildFixture("make_carve_image.sh");
  ASSERT_FALSE(dir.empty());
  auto d = openFixture(dir + "/carve.img");
  ASSERT_TRUE(d);
  auto s = NewSession(d);
  CarveOpts o;
  o.Cats.fill(true);
  s->scanCats = o.Cats;
  carve(*s, {{0, d->Size()}}, nullptr, o);
  std::set<std::string> exts;
  for (auto& f : s->Files) {
    SCOPED_TRACE(f->Name);
    std::vector<uint8_t> head(64);
    d->ReadAt(head.data(), int64_t(head.size()), f->Start());
    HeadCheck h = HeadOK(f->Ext, head);
    EXPECT_TRUE(!h.known || h.ok);
    const Format* by = nullptr;
    for (const Format& r : Formats())
      if (r.carves() && r.sweep.match(head)) {
        by = &r;
        break;
      }
    ASSERT_NE(by, nullptr);
    bool declared = by->ext == f->Ext;
    eachExt(by->yields, [&](std::string_view e) { declared |= e == f->Ext; });
    EXPECT_TRUE(declared) << f->Ext << " from the " << by->ext << " record";
    EXPECT_EQ(f->Cat, FindFormat(f->Ext)->cat);
    exts.insert(f->Ext);
  }
  // The fixture plants files of every carver's family, so the loop above saw each kind.
  for (const char* e : {"jpg", "png", "gif", "bmp", "pdf", "zip", "docx", "doc", "7z", "mp4", "avi", "wav", "mp3", "mkv"})
    EXPECT_TRUE(exts.count(e)) << e;
}
