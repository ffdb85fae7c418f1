// The deep-scan sweep on damaged media: truncated files and false sizes laid before intact
// files must hide none of them, and carved finds must not be folded into stale metadata
// entries (or be listed for live files a deleted-only scan dropped).
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/carve/carve.h"
#include "engine/scan/scan_driver.h"
#include "tests/test_util.h"

using namespace kv;
using namespace kvtest;

namespace {

struct Planted {
  int64_t off = 0, size = 0;
  std::string kind, name;
};

std::vector<Planted> plantedIn(const std::string& tsv) {
  std::vector<Planted> v;
  std::ifstream in(tsv);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    Planted p;
    ls >> p.off >> p.size >> p.kind >> p.name;
    v.push_back(p);
  }
  return v;
}

FilePtr at(Session& s, int64_t off) {
  for (auto& f : s.Files)
    if (f->Start() == off) return f;
  return nullptr;
}

std::string sha(const std::vector<uint8_t>& b) { return digest(EVP_sha256(), b); }

}  // namespace

TEST(SweepDamage, DamagedFilesHideNoIntactFile) {
  std::string dir = buildFixture("make_sweep_image.sh");
  ASSERT_FALSE(dir.empty());
  auto planted = plantedIn(dir + "/sweep.tsv");
  ASSERT_GE(planted.size(), 60u);
  auto d = openImageDisk(dir + "/sweep.img");
  ASSERT_TRUE(d);
  auto s = NewSession(d);
  ASSERT_FALSE(runScan(*s, ScanOpts{}));  // no file system: the sweep runs by itself

  int intact = 0, exact = 0;
  for (auto& p : planted) {
    if (p.kind != "intact") continue;
    SCOPED_TRACE(p.name + " at " + std::to_string(p.off));
    ++intact;
    auto f = at(*s, p.off);
    if (!f) {
      ADD_FAILURE() << "not found";
      continue;
    }
    EXPECT_EQ(f->Ext, ExtOf(p.name));
    EXPECT_EQ(f->Size, p.size);
    EXPECT_EQ(int(f->Q), f->Ext == "mp3" ? 2 : 3) << f->Note;  // the audio-frame carver never grades whole
    bool same = sha(entryBytes(*d, *f)) == sha(readFile(dir + "/files/" + p.name));
    EXPECT_TRUE(same) << "bytes differ";
    exact += same;
  }
  std::printf("sweep image: %d of %d intact files found byte-exact\n", exact, intact);

  // No start is listed twice, and no listed file runs over the start of a planted file or of
  // another listed one.
  std::set<int64_t> starts;
  for (auto& p : planted) starts.insert(p.off);
  std::set<int64_t> listed;
  for (auto& f : s->Files) {
    EXPECT_TRUE(listed.insert(f->Start()).second) << f->Name << " listed twice";
    starts.insert(f->Start());
  }
  for (auto& f : s->Files) {
    auto next = starts.upper_bound(f->Start());
    if (next != starts.end()) {
      EXPECT_LE(f->Start() + f->Size, *next) << f->Name << " at " << f->Start() << " runs over " << *next;
    }
  }
}

TEST(SweepDamage, DamagedFilesEndAtTheNextStartGradedPartial) {
  std::string dir = buildFixture("make_sweep_image.sh");
  ASSERT_FALSE(dir.empty());
  auto planted = plantedIn(dir + "/sweep.tsv");
  auto d = openImageDisk(dir + "/sweep.img");
  ASSERT_TRUE(d);
  auto s = NewSession(d);
  ASSERT_FALSE(runScan(*s, ScanOpts{}));
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {
      {"pipe.wav", "wav"},         // RIFF size FF FF FF FF: past the disk's end and past the files after it
      {"cut.7z", "7z"},            // the end header's CRC does not match: the stated size is not backed
      {"cut30000.jpg", "jpg"},     // entropy data runs on to the next picture's start
      {"cut376.pdf", "pdf"},       // the end marker found is the next document's
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = std::find_if(planted.begin(), planted.end(), [&](const Planted& x) { return x.name == c.name; });
    ASSERT_NE(p, planted.end());
    auto next = std::next(p);
    ASSERT_NE(next, planted.end());
    auto f = at(*s, p->off);
    ASSERT_TRUE(f) << "not listed";
    EXPECT_EQ(f->Ext, c.ext);
    EXPECT_LT(f->Q, 3);
    EXPECT_FALSE(f->Note.empty());
    EXPECT_GE(f->Size, std::min<int64_t>(p->size, 376));
    EXPECT_LE(f->Start() + f->Size, next->off);
  }
}

TEST(SweepDamage, DeclaredSizesStopAtTheDiskEnd) {
  std::string dir = buildFixture("make_sweep_image.sh");
  ASSERT_FALSE(dir.empty());
  auto wav = readFile(dir + "/damaged/pipe.wav");
  // A picture header stating 4 MB on a disk of 64 KiB.
  std::vector<uint8_t> bmp(64 << 10, 0x11);
  const uint8_t hdr[] = {'B', 'M', 0x00, 0x00, 0x40, 0x00, 0, 0, 0, 0, 54, 0, 0,
                         0,   40,  0,    0,    0,    0x00, 0x04, 0, 0, 0x00, 0x04, 0, 0};
  std::copy(std::begin(hdr), std::end(hdr), bmp.begin());
  struct Case {
    const char* name;
    std::vector<uint8_t> disk;
    const char* ext;
  } cases[] = {{"wav from a pipe", wav, "wav"}, {"bmp", bmp, "bmp"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = NewSession(memDisk(c.disk));
    CarveOpts o;
    o.Cats.fill(true);
    carve(*s, {{0, int64_t(c.disk.size())}}, nullptr, o);
    ASSERT_EQ(s->Files.size(), 1u);
    auto& f = *s->Files[0];
    EXPECT_EQ(f.Ext, c.ext);
    EXPECT_EQ(f.Size, int64_t(c.disk.size()));
    EXPECT_LT(f.Q, 3);
    EXPECT_FALSE(f.Note.empty());
  }
}

TEST(SweepDedupe, StaleMetadataEntriesAndDroppedLiveFiles) {
  std::string dir = buildFixture("make_sweep_fat.sh");
  ASSERT_FALSE(dir.empty());
  std::map<std::string, std::pair<int64_t, int64_t>> where;  // name -> offset, size
  {
    std::ifstream in(dir + "/fat.tsv");
    std::string name;
    int64_t off, size;
    while (in >> name >> off >> size) where[name] = {off, size};
  }
  ASSERT_EQ(where.size(), 4u);
  auto d = openImageDisk(dir + "/fat.img");
  ASSERT_TRUE(d);
  const auto [aOff, aSize] = where["A.JPG"];
  const auto bSize = where["B.jpg"].second;
  const std::string bSha = sha(readFile(dir + "/B.jpg"));
  for (bool deletedOnly : {false, true}) {
    SCOPED_TRACE(deletedOnly ? "--deleted-only" : "all files");
    auto s = NewSession(d);
    ScanOpts o;
    o.Deep = true;
    o.SkipLive = deletedOnly;
    ASSERT_FALSE(runScan(*s, o));
    FilePtr meta, carved;
    for (auto& f : s->Files) {
      if (f->Start() != aOff) continue;
      (f->Src == SrcCarved ? carved : meta) = f;
    }
    // The deleted entry holds only the first part of the photo written over it: it stays
    // listed, graded as overwritten; the whole photo is listed beside it.
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->Size, aSize);
    EXPECT_EQ(meta->Q, 1);
    ASSERT_TRUE(carved);
    EXPECT_EQ(carved->Size, bSize);
    EXPECT_EQ(carved->Q, 3);
    EXPECT_EQ(sha(entryBytes(*d, *carved)), bSha);
    // Live files are never listed as carved finds, whether or not they are listed themselves.
    for (const char* live : {"beach.jpg", "report.pdf"}) {
      auto f = at(*s, where[live].first);
      if (deletedOnly) {
        EXPECT_FALSE(f) << live;
      } else {
        ASSERT_TRUE(f) << live;
        EXPECT_NE(f->Src, SrcCarved) << live;
      }
    }
  }
}
