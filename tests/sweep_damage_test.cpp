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

// A compound document cut after its header and allocation table, with a recording right after
// the cut: the table claims 64 KiB and names a directory sector that now lies inside the
// recording. The document is not vouched for past what was read, and the recording is listed
// whole.
TEST(SweepDamage, CutCompoundFileEndsAtTheRecordingAfterIt) {
  auto le16 = [](std::vector<uint8_t>& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); };
  auto le32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  const uint32_t dirSec = 126;
  std::vector<uint8_t> doc(1024, 0);  // header and the table's one sector; the rest is lost
  const uint8_t magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(magic), std::end(magic), doc.begin());
  le16(doc, 24, 0x3E), le16(doc, 26, 3), le16(doc, 28, 0xFFFE), le16(doc, 30, 9);
  le32(doc, 44, 1), le32(doc, 48, dirSec), le32(doc, 60, 0xFFFFFFFE), le32(doc, 68, 0xFFFFFFFE);
  le32(doc, 76, 0);
  for (size_t i = 1; i < 109; ++i) le32(doc, 76 + i * 4, 0xFFFFFFFF);
  // Sector 0 is the table, 1..125 one stream, 126 the directory, 127 unused: 64 KiB claimed.
  for (uint32_t n = 0; n < 128; ++n) {
    uint32_t v = n == 0 ? 0xFFFFFFFDu : n + 1 < dirSec ? n + 1 : n < 127 ? 0xFFFFFFFEu : 0xFFFFFFFFu;
    le32(doc, 512 + n * 4, v);
  }
  // A 16-bit mono recording of 80,000 samples (160,044 bytes).
  const uint32_t data = 160000;
  std::vector<uint8_t> wav(44 + data);
  std::memcpy(wav.data(), "RIFF", 4), le32(wav, 4, 36 + data), std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
  le32(wav, 16, 16), le16(wav, 20, 1), le16(wav, 22, 1), le32(wav, 24, 8000), le32(wav, 28, 16000);
  le16(wav, 32, 2), le16(wav, 34, 16), std::memcpy(wav.data() + 36, "data", 4), le32(wav, 40, data);
  for (uint32_t i = 0; i < data / 2; ++i) le16(wav, 44 + i * 2, uint16_t(int16_t(8000 * ((i / 20) % 2 ? 1 : -1))));

  std::vector<uint8_t> img(1 << 20, 0);
  const int64_t docAt = 64 * 1024, wavAt = docAt + int64_t(doc.size());
  std::copy(doc.begin(), doc.end(), img.begin() + docAt);
  std::copy(wav.begin(), wav.end(), img.begin() + wavAt);
  auto s = NewSession(memDisk(img));
  ASSERT_FALSE(runScan(*s, ScanOpts{}));
  auto w = at(*s, wavAt);
  ASSERT_TRUE(w) << "the recording is not listed";
  EXPECT_EQ(w->Ext, "wav");
  EXPECT_EQ(w->Size, int64_t(wav.size()));
  EXPECT_EQ(int(w->Q), 3);
  auto d = at(*s, docAt);
  ASSERT_TRUE(d) << "the cut document is not listed";
  EXPECT_LT(int(d->Q), 3);
  EXPECT_FALSE(d->Note.empty());
  EXPECT_LE(d->Start() + d->Size, wavAt);
}
