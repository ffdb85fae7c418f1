// The deep-scan sweep end to end: real files made by real tools, planted between zeros and
// noise, must come back with exactly their bytes, kind and category; lost partitions of a
// disk whose table was wiped must come back with their files.
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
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
  int64_t off, size;
  std::string name;
};

std::vector<Planted> manifest(const std::string& dir) {
  std::vector<Planted> v;
  std::ifstream in(dir + "/carve.tsv");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    Planted p;
    ls >> p.off >> p.size >> p.name;
    v.push_back(p);
  }
  return v;
}

FilePtr findAt(Session& s, int64_t off) {
  for (auto& f : s.Files)
    if (f->Start() == off) return f;
  return nullptr;
}

}  // namespace

TEST(CarveImage, EveryPlantedFileComesBackExactly) {
  std::string dir = buildFixture("make_carve_image.sh");
  ASSERT_FALSE(dir.empty());
  auto planted = manifest(dir);
  ASSERT_GE(planted.size(), 25u);
  auto d = openImageDisk(dir + "/carve.img");
  ASSERT_TRUE(d);
  auto s = NewSession(d);
  ScanOpts o;  // no file system at byte 0: the driver falls back to the sweep by itself
  ASSERT_FALSE(runScan(*s, o));

  // Kinds the carvers report where the extension table alone would not say.
  const std::map<std::string, uint8_t> catOverride = {{"epub", CatDocuments}};
  int found = 0;
  for (auto& p : planted) {
    SCOPED_TRACE(p.name);
    auto f = findAt(*s, p.off);
    if (!f) {
      ADD_FAILURE() << "not carved";
      continue;
    }
    std::string ext = ExtOf(p.name);
    uint8_t cat = catOverride.count(ext) ? catOverride.at(ext) : CatOfExt(ext);
    EXPECT_EQ(f->Ext, ext);
    EXPECT_EQ(f->Cat, cat);
    EXPECT_EQ(f->Size, p.size);
    EXPECT_EQ(f->Src, SrcCarved);
    EXPECT_TRUE(f->Deleted);
    auto orig = readFile(dir + "/files/" + p.name);
    auto got = entryBytes(*d, *f);
    bool same = digest(EVP_sha256(), got) == digest(EVP_sha256(), orig);
    EXPECT_TRUE(same) << "bytes differ";
    found += same && f->Ext == ext;
    EXPECT_EQ(f->Dir, "\\[RAW 검색]\\" + std::string(kCatNames[cat]) + "\\" + ext);
    if (p.name == "photo_exif.jpg") {
      EXPECT_NE(f->Name.find("_20190704_183000_"), std::string::npos) << f->Name;
      EXPECT_EQ(f->Extra, "TestCam X1");
    }
    if (p.name == "photo_thumb.jpg") {
      EXPECT_NE(f->Name.find("_20211224_070509_"), std::string::npos) << f->Name;
    }
  }
  std::printf("carved %d of %zu planted files exactly\n", found, planted.size());
  EXPECT_EQ(found, int(planted.size()));

  // Nothing is listed twice, and noise produced nothing that overlaps a planted file.
  std::set<int64_t> starts;
  for (auto& f : s->Files) EXPECT_TRUE(starts.insert(f->Start()).second) << f->Name;
}

TEST(CarveImage, CategoriesDecideWhatIsKeptAndSkipped) {
  std::string dir = buildFixture("make_carve_image.sh");
  ASSERT_FALSE(dir.empty());
  auto d = openImageDisk(dir + "/carve.img");
  ASSERT_TRUE(d);
  struct Case {
    const char* name;
    std::vector<int> cats;
    std::set<std::string> want, notWant;
  } cases[] = {
      // A word-processing zip is a document, kept without archives and dropped without documents.
      {"documents only", {CatDocuments}, {"docx", "pdf", "doc", "epub", "hwpx"}, {"zip", "7z", "jpg", "db"}},
      {"archives only", {CatArchives}, {"zip", "7z"}, {"docx", "odt", "pdf"}},
      {"other only", {CatOther}, {"db"}, {"doc", "zip"}},
      {"music only", {CatMusic}, {"mp3", "wav", "m4a"}, {"mp4", "avi"}},
      {"photos off", {CatDocuments, CatVideos}, {"mp4", "pdf"}, {"jpg", "png", "gif", "bmp"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = NewSession(d);
    CarveOpts o;
    for (int k : c.cats) o.Cats[size_t(k)] = true;
    s->scanCats = o.Cats;
    carve(*s, {{0, d->Size()}}, nullptr, o);
    std::set<std::string> exts;
    for (auto& f : s->Files) exts.insert(f->Ext);
    for (auto& e : c.want) EXPECT_TRUE(exts.count(e)) << e;
    for (auto& e : c.notWant) EXPECT_FALSE(exts.count(e)) << e;
  }
}

TEST(CarveSweep, NamesCountersSkipsAndKnownStarts) {
  // Three small PNGs at sector boundaries; the second one is already known from metadata.
  auto png = [](int n) {
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* t, uint32_t len) {
      for (int i = 3; i >= 0; --i) b.push_back(uint8_t(len >> (8 * i)));
      b.insert(b.end(), t, t + 4);
      b.insert(b.end(), len + 4, uint8_t(n));
    };
    chunk("IHDR", 13);
    chunk("IDAT", 1500);  // spans several sectors: their contents must not be tested again
    chunk("IEND", 0);
    return b;
  };
  std::vector<uint8_t> img(64 * 512, 0);
  const int64_t offs[] = {1024, 8192, 16384, 24576};
  for (int i = 0; i < 4; ++i) {
    auto p = png(i);
    // A JPEG header hidden inside the picture data would be carved if the sweep looked there.
    p[512] = 0xFF, p[513] = 0xD8, p[514] = 0xFF, p[515] = 0xE0;
    std::copy(p.begin(), p.end(), img.begin() + offs[i]);
  }
  auto d = memDisk(img);
  auto s = NewSession(d);
  auto known = std::make_shared<FileEntry>();
  known->Name = "kept.png";
  known->Src = SrcNTFS;
  known->Runs = {{8192, 4096}};
  s->add(known);
  CarveOpts o;
  o.Cats.fill(true);
  carve(*s, {{0, d->Size()}}, nullptr, o);
  std::vector<std::string> names;
  for (auto& f : s->Files)
    if (f->Src == SrcCarved) {
      names.push_back(f->Name);
      EXPECT_EQ(f->Dir, "\\[RAW 검색]\\사진\\png");
      EXPECT_EQ(f->Size, 1557);
      EXPECT_EQ(f->Runs, (std::vector<kv::Run>{{f->Start(), 2048}}));
    }
  EXPECT_EQ(names, (std::vector<std::string>{"사진_000001.png", "사진_000002.png", "사진_000003.png"}));
  auto p = s->Prog();
  EXPECT_TRUE(p.Bytes);
  EXPECT_EQ(p.Done, d->Size());
}

TEST(CarveSweep, DisabledCategoryIsNeitherCarvedNorSkipped) {
  // A JPEG whose data holds a PDF at a sector boundary: with photos off, the PDF inside is found.
  std::string dir = buildFixture("make_carve_image.sh");
  ASSERT_FALSE(dir.empty());
  auto jpg = readFile(dir + "/files/photo_exif.jpg");
  auto pdf = readFile(dir + "/files/updated.pdf");
  ASSERT_GT(jpg.size(), 8192u);
  std::vector<uint8_t> img(jpg.size() + 4096, 0);
  std::copy(jpg.begin(), jpg.end(), img.begin());
  std::copy(pdf.begin(), pdf.end(), img.begin() + 4096);
  for (bool photos : {true, false}) {
    auto s = NewSession(memDisk(img));
    CarveOpts o;
    o.Cats[CatDocuments] = true;
    o.Cats[CatPhotos] = photos;
    carve(*s, {{0, int64_t(img.size())}}, nullptr, o);
    std::set<std::string> exts;
    for (auto& f : s->Files) exts.insert(f->Ext);
    // With photos on, the document starting on a sector boundary inside the picture's data
    // ends the picture there (graded partial); with photos off, the picture is not carved and
    // its sectors are tested as any others.
    if (photos) {
      EXPECT_EQ(exts, (std::set<std::string>{"jpg", "pdf"}));
      auto j = std::find_if(s->Files.begin(), s->Files.end(), [](const FilePtr& f) { return f->Ext == "jpg"; });
      ASSERT_NE(j, s->Files.end());
      EXPECT_EQ((*j)->Size, 4096);
      EXPECT_EQ((*j)->Q, 2);
    } else {
      EXPECT_EQ(exts, (std::set<std::string>{"pdf"}));
    }
  }
}

TEST(CarveDedupe, CarvedCopiesOfMetadataFilesGoIDsStay) {
  auto s = NewSession(memDisk(std::vector<uint8_t>(8192)));
  auto mk = [&](const char* n, uint8_t src, int64_t off) {
    auto f = std::make_shared<FileEntry>();
    f->Name = n;
    f->Src = src;
    f->Deleted = true;
    f->Runs = {{-1, 512}, {off, 512}};
    s->add(f);
    return f;
  };
  auto meta = mk("a.jpg", SrcNTFS, 4096);
  auto dup = mk("사진_000001.jpg", SrcCarved, 4096);
  auto old = mk("b.jpg", SrcOldNTFS, 1024);
  auto dup2 = mk("사진_000002.jpg", SrcCarved, 1024);
  auto lone = mk("사진_000003.jpg", SrcCarved, 2048);
  s->sel[dup->ID] = true;
  s->sel[lone->ID] = true;
  s->previewHash[dup->ID] = {};
  dedupeRaw(*s);
  std::vector<std::string> names;
  for (auto& f : s->Files) names.push_back(f->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "b.jpg", "사진_000003.jpg"}));
  EXPECT_FALSE(s->sel.count(dup->ID));
  EXPECT_TRUE(s->sel.count(lone->ID));
  EXPECT_FALSE(s->previewHash.count(dup->ID));
  ASSERT_EQ(s->byID.size(), 5u);
  EXPECT_EQ(s->byID[size_t(lone->ID)], lone);
  EXPECT_EQ(s->byID[size_t(dup2->ID)], nullptr);
  EXPECT_EQ(s->Prog().Found, 3);
  // Files added later get fresh IDs beyond every ID ever given.
  auto later = mk("c.jpg", SrcNTFS, 6000);
  EXPECT_EQ(later->ID, 5);
  (void)meta, (void)old;
}

namespace {

struct Listed {
  std::string path, sha;
  int64_t size = 0;
};
std::vector<Listed> listedFiles(const std::string& tsv) {
  std::vector<Listed> v;
  std::ifstream in(tsv);
  std::string line;
  while (std::getline(in, line)) {
    auto a = line.find('\t'), b = line.rfind('\t');
    if (a == std::string::npos || a == b) continue;
    v.push_back({line.substr(0, a), line.substr(b + 1), std::stoll(line.substr(a + 1, b - a - 1))});
  }
  return v;
}

FilePtr byPath(Session& s, const std::string& path) {
  for (auto& f : s.Files)
    if (f->Dir + "\\" + f->Name == path) return f;
  return nullptr;
}

std::string contentSha(Disk& d, const FileEntry& f) {
  if (!f.Res.empty()) return digest(EVP_sha256(), f.Res);
  return digest(EVP_sha256(), entryBytes(d, f));
}

}  // namespace

TEST(CarvePreFormat, OldFilesComeBackWithNamesAndFolders) {
  std::string dir = buildFixture("make_carve_ntfs.sh");
  ASSERT_FALSE(dir.empty());
  auto d = openImageDisk(dir + "/preformat.img");
  ASSERT_TRUE(d);
  auto s = NewSession(d);
  ScanOpts o;
  o.Deep = true;
  o.SkipLive = true;  // the old files' records were in use: they must still be kept
  ASSERT_FALSE(runScan(*s, o));
  auto old = listedFiles(dir + "/preformat.tsv");
  ASSERT_EQ(old.size(), 4u);
  int found = 0, exact = 0;
  for (auto& l : old) {
    SCOPED_TRACE(l.path);
    auto f = byPath(*s, "\\[포맷 전 파일]" + l.path);
    if (!f) {
      ADD_FAILURE() << "not found";
      continue;
    }
    ++found;
    EXPECT_EQ(f->Src, SrcOldNTFS);
    EXPECT_TRUE(f->Deleted);
    EXPECT_EQ(f->Size, l.size);
    if (f->Q == 3) {
      EXPECT_EQ(f->Note, "포맷 전 파일 (이름·폴더 유지)");
      // What the reader calls intact must really be the old contents.
      EXPECT_EQ(contentSha(*d, *f), l.sha);
      exact += contentSha(*d, *f) == l.sha;
    }
  }
  std::printf("pre-format files: %d of %zu found, %d with intact contents\n", found, old.size(), exact);
  bool logged = false;
  for (auto& line : s->Log) logged |= line.find("포맷 전 파일 기록 ") != std::string::npos;
  EXPECT_TRUE(logged);
  // A carved copy of a pre-format file is dropped.
  std::set<int64_t> starts;
  for (auto& f : s->Files)
    if (f->Src != SrcCarved) starts.insert(f->Start());
  for (auto& f : s->Files)
    if (f->Src == SrcCarved) {
      EXPECT_FALSE(starts.count(f->Start())) << f->Name;
    }
}

TEST(CarveLostParts, WipedTableGivesBackPartitionsAndFiles) {
  std::string dir = buildFixture("make_carve_ntfs.sh");
  ASSERT_FALSE(dir.empty());
  auto d = openImageDisk(dir + "/lost.img");
  ASSERT_TRUE(d);
  auto s = NewSession(d);
  ScanOpts o;
  o.Deep = true;
  o.Physical = true;
  ASSERT_FALSE(runScan(*s, o));
  std::ifstream in(dir + "/lost.tsv");
  std::vector<std::pair<int64_t, std::string>> want;
  std::string line;
  while (std::getline(in, line) && line[0] != '\\') {
    auto t = line.find('\t');
    want.push_back({std::stoll(line.substr(0, t)), line.substr(t + 1)});
  }
  ASSERT_EQ(want.size(), 3u);
  std::vector<std::pair<int64_t, std::string>> got;
  for (auto& p : s->Parts) {
    EXPECT_TRUE(p.Lost);
    EXPECT_EQ(p.Type, "찾은 파티션");
    got.push_back({p.Off, p.FS});
  }
  EXPECT_EQ(got, want);
  for (size_t i = 0; i < s->Parts.size(); ++i) EXPECT_EQ(s->Parts[i].Index, int(i) + 1);
  for (auto& l : listedFiles(dir + "/lost.tsv")) {
    SCOPED_TRACE(l.path);
    auto f = byPath(*s, "\\[찾은 파티션1] (NTFS)" + l.path);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->Deleted);
    EXPECT_EQ(f->Src, SrcNTFS);
    EXPECT_EQ(contentSha(*d, *f), l.sha);
  }
}

TEST(CarveDFTT, JPEGSearchImage) {
  std::string dir = dfttDir("8-jpeg-search");
  ASSERT_FALSE(dir.empty());
  auto d = openImageDisk(dir + "/8-jpeg-search/8-jpeg-search.dd");
  ASSERT_TRUE(d);
  auto s = NewSession(d);
  CarveOpts o;
  o.Cats[CatPhotos] = true;
  s->scanCats = o.Cats;
  carve(*s, {{0, d->Size()}}, nullptr, o);
  std::set<std::string> carved;
  for (auto& f : s->Files) carved.insert(digest(EVP_md5(), entryBytes(*d, *f)));
  // The key's JPEGs that stand alone and in one piece on the disk: alloc\file1.jpg,
  // alloc\file2.dat, del1\file6.jpg and del2\file7.hmm. (The alternate stream of
  // misc\file13.dll starts at a sector too, but its entropy data breaks off after 5 KB with
  // bytes no JPEG can hold: it is not stored contiguously.)
  const char* standalone[] = {"75b8d00568815a36c3809b46fc84ba6d", "de5d83153339931371719f4e5c924eba",
                              "afd55222024a4e22f7f5a3a665320763", "0c452c5800fcfa7c66027ae89c4f068a"};
  int n = 0;
  for (auto* h : standalone) {
    EXPECT_TRUE(carved.count(h)) << h;
    n += int(carved.count(h));
  }
  // The random files with a JPEG name or a stray FF D8 are not pictures.
  for (auto* h : {"1ba4e91591f0541eda255ee26f7533bc", "c8de721102617158e8492121bdad3711", "86f14fc525648c39d878829f288c0543"})
    EXPECT_FALSE(carved.count(h)) << h;
  std::printf("DFTT 8-jpeg-search: %d of 4 stand-alone JPEGs carved exactly (%zu carved in all)\n", n, s->Files.size());
}
