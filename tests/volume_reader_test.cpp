// The volume readers on their own: a reader from the table runs over an in-memory disk and
// reports everything through a recording sink, with no session behind it.
#include <gtest/gtest.h>

#include <map>

#include "engine/fs/ntfs/ntfs.h"
#include "engine/fs/reader.h"
#include "ntfs_build.h"
#include "test_util.h"

using namespace kv;
using namespace ntfstest;

namespace {

// Keeps every call a reader makes; stops the scan at the first pause check once told to.
struct RecordingSink : ScanSink {
  std::vector<FilePtr> files;
  std::vector<std::string> log, phases;
  std::map<std::string, std::string> facts;
  int64_t done = -1;
  bool stop = false;

  void add(FilePtr e) override { files.push_back(std::move(e)); }
  void logLine(const std::string& m) override { log.push_back(m); }
  void setPhase(const std::string& n, int64_t) override { phases.push_back(n); }
  void setDone(int64_t n) override { done = n; }
  void setBytes(bool) override {}
  void setVolFact(const std::string& k, const std::string& v) override { facts[k] = v; }
  bool waitIfPaused() override { return stop; }
  bool stopRequested() const override { return stop; }

  const FileEntry* at(const std::string& path) const {
    for (auto& f : files)
      if (f->Dir + "\\" + f->Name == path) return f.get();
    return nullptr;
  }
};

const uint64_t kRootRef = ref(5, 5);

// A volume with a live resident file in a folder and a deleted two-cluster file whose clusters
// are still free.
bytes smallNTFS() {
  Vol v;
  v.putRec(30, Rec{30, 1, 3, 0, {fileName(kRootRef, u"docs", 1)}});
  v.putRec(31, Rec{31, 1, 1, 0, {stdInfo(1600000000, 1600000500), fileName(ref(30, 1), u"a.txt", 1), dataRes({'h', 'i'})}});
  v.putRec(32, Rec{32, 1, 0, 0, {fileName(kRootRef, u"gone.jpg", 1, 1024), nonresAttr(0x80, 0, {{600, 2}}, 1024)}});
  return v.finish();
}

}  // namespace

TEST(VolumeReader, TableNamesOneReaderPerFileSystem) {
  ASSERT_NE(readerFor("NTFS"), nullptr);
  ASSERT_NE(readerFor("exFAT"), nullptr);
  ASSERT_NE(readerFor("FAT"), nullptr);
  EXPECT_EQ(readerFor("FAT32"), readerFor("FAT"));
  EXPECT_EQ(readerFor("NTFS")->name(), "NTFS");
  EXPECT_EQ(readerFor("exFAT")->name(), "exFAT");
  for (const char* none : {"", "ReFS", "BitLocker", "ntfs"}) EXPECT_EQ(readerFor(none), nullptr) << none;
}

TEST(VolumeReader, NTFSReportsThroughTheSinkAlone) {
  bytes img = smallNTFS();
  auto disk = kvtest::memDisk(img);
  RecordingSink sink;
  VolScan r = readerFor("NTFS")->scan(*disk, 0, int64_t(img.size()), "\\v", sink);
  ASSERT_FALSE(r.err) << r.err.Error();
  EXPECT_TRUE(r.ok);

  ASSERT_EQ(sink.files.size(), 2u);
  const FileEntry* a = sink.at("\\v\\docs\\a.txt");
  const FileEntry* g = sink.at("\\v\\gone.jpg");
  ASSERT_TRUE(a && g);
  EXPECT_FALSE(a->Deleted);
  EXPECT_EQ(a->Res, (std::vector<uint8_t>{'h', 'i'}));
  EXPECT_TRUE(g->Deleted);
  EXPECT_EQ(g->Runs, (std::vector<kv::Run>{{600 * 512, 1024}}));
  EXPECT_EQ(g->Q, QGood);  // its clusters are still free
  EXPECT_EQ(sink.facts, (std::map<std::string, std::string>{
                            {"파일시스템", "NTFS"}, {"클러스터", "512바이트"}, {"MFT 레코드", "128개"}}));
  EXPECT_EQ(sink.phases, std::vector<std::string>{"MFT 읽는 중"});
  EXPECT_EQ(sink.done, 128);
  EXPECT_TRUE(sink.log.empty());

  // What the deep scan needs later: the volume, and its free space from a bitmap that covers
  // every cluster (clusters below 400 are in use, the volume has 11999).
  ASSERT_TRUE(r.ntfs);
  EXPECT_TRUE(r.freeWhole);
  EXPECT_EQ(r.free, (std::vector<kv::Run>{{400 * 512, (11999 - 400) * 512}}));
}

TEST(VolumeReader, StoppedSinkGetsNoFilesAndBadBootAnError) {
  bytes img = smallNTFS();
  auto disk = kvtest::memDisk(img);
  RecordingSink stopped;
  stopped.stop = true;
  VolScan r = readerFor("NTFS")->scan(*disk, 0, int64_t(img.size()), "", stopped);
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(stopped.files.empty());

  // Every reader refuses a volume that is not its own without adding anything.
  auto zeros = kvtest::memDisk(std::vector<uint8_t>(64 << 10, 0));
  for (const char* fs : {"NTFS", "FAT", "exFAT"}) {
    RecordingSink sink;
    VolScan z = readerFor(fs)->scan(*zeros, 0, 64 << 10, "", sink);
    EXPECT_TRUE(z.err) << fs;
    EXPECT_FALSE(z.ok) << fs;
    EXPECT_FALSE(z.ntfs) << fs;
    EXPECT_TRUE(sink.files.empty()) << fs;
    EXPECT_TRUE(sink.facts.empty()) << fs;
  }
}
