// The NTFS volume scan on small hand-built volumes: opening fallbacks, record bookkeeping,
// extension records, folder paths, the overwrite estimate and recycle-bin origins.
#include <gtest/gtest.h>

#include <map>

#include "engine/fs/ntfs/ntfs.h"
#include "engine/session/session.h"
#include "ntfs_build.h"
#include "test_util.h"

using namespace kv;
using namespace ntfstest;

namespace {

// Keeps the session alive so its log and file list stay reachable after the scan.
struct Scanned {
  std::shared_ptr<Session> s;
  NTFSScan r;
  std::map<std::string, FilePtr> at;  // Dir\Name → entry

  // Matches a substring anywhere in any log line.
  bool logged(const std::string& text) const {
    for (auto& l : s->Log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // A missing path fails the test without aborting it and returns one shared default entry, so
  // later field checks see empty values.
  const FileEntry& operator[](const std::string& p) const {
    auto it = at.find(p);
    if (it == at.end()) {
      ADD_FAILURE() << "not found: " << p;
      static FileEntry none;
      return none;
    }
    return *it->second;
  }
};

// The image moves into an in-memory disk and is scanned whole from offset 0. Entries with the same
// Dir\Name keep the last one listed.
Scanned scan(bytes img, const std::string& root = "") {
  Scanned o;
  int64_t size = int64_t(img.size());
  o.s = NewSession(kvtest::memDisk(std::move(img)));
  o.r = ScanNTFS(*o.s->D, 0, size, root, *o.s);
  for (auto& f : o.s->Files) o.at[f->Dir + "\\" + f->Name] = f;
  return o;
}

// Parent reference for the root folder: record 5, sequence 5.
const uint64_t kRoot = ref(5, 5);

Rec file(uint32_t num, const std::u16string& name, std::vector<bytes> data, uint64_t parent = kRoot, bool live = true,
         uint16_t seq = 1) {
  // Flags 1 mark a live file and 0 a free record. Every file gets standard-information times
  // 1600000000 and 1600000500 and a namespace-1 name, followed by the given data attributes in
  // order.
  Rec r{num, seq, uint16_t(live ? 1 : 0), 0, {stdInfo(1600000000, 1600000500), fileName(parent, name, 1, 77)}};
  for (auto& d : data) r.attrs.push_back(d);
  return r;
}
Rec dir(uint32_t num, const std::u16string& name, uint64_t parent = kRoot, bool live = true, uint16_t seq = 1) {
  // Flags 3 make a live folder and 2 a deleted one. Folders get a name but no standard
  // information.
  return Rec{num, seq, uint16_t(live ? 3 : 2), 0, {fileName(parent, name, 1)}};
}

}  // namespace

TEST(NTFSScan, OpeningFallbacksAndErrors) {
  // Each block starts from a fresh volume holding one two-byte resident file.
  auto base = [] {
    Vol v;
    v.putRec(30, file(30, u"a.txt", {dataRes({'h', 'i'})}));
    return v;
  };
  {
    Vol v = base();
    auto o = scan(v.finish(false));  // first sector left blank: the copy in the last one is used
    EXPECT_FALSE(o.r.err);
    EXPECT_TRUE(o.logged("주 부트 섹터 손상 → 백업 부트 섹터 사용"));
    EXPECT_EQ(o["\\a.txt"].Size, 2);
  }
  {
    Vol v = base();
    bytes img = v.finish();
    std::fill_n(img.begin() + Vol::mftLCN * Vol::cs, 1024, 0);  // record 0 gone; the mirror holds it
    auto o = scan(img);
    EXPECT_FALSE(o.r.err);
    EXPECT_TRUE(o.logged("$MFT 손상 → $MFTMirr 사용"));
    EXPECT_FALSE(o.logged("백업 부트 섹터"));
    EXPECT_EQ(o["\\a.txt"].Size, 2);
    // The reported record count and cluster size follow the builder's geometry.
    EXPECT_EQ(o.s->VolInfo["MFT 레코드"], "128개");
    EXPECT_EQ(o.s->VolInfo["클러스터"], "512바이트");
  }
  {
    Vol v = base();
    bytes img = v.finish(false);
    // With the first sector blank and the last one zeroed, neither boot sector is left, so the
    // scan returns an error and lists nothing.
    std::fill_n(img.end() - 512, 512, 0);
    auto o = scan(img);
    EXPECT_EQ(o.r.err.Error(), "NTFS 부트 섹터를 찾을 수 없습니다");
    EXPECT_TRUE(o.s->Files.empty());
  }
  {
    Vol v = base();
    bytes img = v.finish();
    // Record 0 is zeroed in both the MFT and its mirror, leaving no copy to read the MFT from.
    std::fill_n(img.begin() + Vol::mftLCN * Vol::cs, 1024, 0);
    std::fill_n(img.begin() + Vol::mirrLCN * Vol::cs, 1024, 0);
    EXPECT_EQ(scan(img).r.err.Error(), "MFT를 읽을 수 없습니다");
  }
}

TEST(NTFSScan, RecordCopiesAndExtensionRecords) {
  Vol v;
  // Two records claiming number 40: the in-use one wins whichever comes second.
  Rec stale = file(40, u"old.txt", {dataRes({1})}, kRoot, false);
  // The free copy of 40 sits before the live one, and the free copy of 41 (slot 42) after it, so
  // both orders are checked.
  v.putRec(24, stale);
  v.putRec(40, file(40, u"new.txt", {dataRes({1})}));
  v.putRec(41, file(41, u"keep.txt", {dataRes({1})}));
  Rec later = file(41, u"stale.txt", {dataRes({1})}, kRoot, false);
  v.putRec(42, later);
  // Data only in an extension record.
  v.putRec(50, file(50, u"ext.bin", {}));
  // The fourth field makes record 51 an extension of 50, and it carries the only data. Its 4
  // clusters at 1000 are reported as one 2048-byte run.
  v.putRec(51, Rec{51, 1, 1, 50, {nonresAttr(0x80, 0, {{1000, 4}}, 2048)}});
  // Extents split over the base record and two extension records, met out of VCN order.
  v.putRec(52, file(52, u"split.bin", {nonresAttr(0x80, 0, {{2000, 2}}, 3072)}));
  // VCN 4 lives in record 53 and VCN 2 in record 54, so extents must be ordered by VCN rather than
  // by record: 2000, 2500, 3000, each 2 clusters or 1024 bytes.
  v.putRec(53, Rec{53, 1, 1, 52, {nonresAttr(0x80, 4, {{3000, 2}}, 0)}});
  v.putRec(54, Rec{54, 1, 1, 52, {nonresAttr(0x80, 2, {{2500, 2}}, 0)}});
  auto o = scan(v.finish());
  EXPECT_TRUE(o.at.count("\\new.txt"));
  EXPECT_TRUE(o.at.count("\\keep.txt"));
  EXPECT_FALSE(o.at.count("\\old.txt"));
  EXPECT_FALSE(o.at.count("\\stale.txt"));
  EXPECT_EQ(o["\\ext.bin"].Runs, (std::vector<kv::Run>{{1000 * 512, 2048}}));
  EXPECT_EQ(o["\\ext.bin"].Size, 2048);
  EXPECT_EQ(o["\\split.bin"].Runs, (std::vector<kv::Run>{{2000 * 512, 1024}, {2500 * 512, 1024}, {3000 * 512, 1024}}));
  EXPECT_EQ(o["\\split.bin"].Size, 3072);
  // The returned state keeps geometry, extents, count and bitmap, and drops the records.
  ASSERT_TRUE(o.r.vol);
  EXPECT_EQ(o.r.vol->nrec, 128);
  EXPECT_EQ(o.r.vol->mft, (std::vector<kv::Run>{{Vol::mftLCN * 512, 128 * 1024}}));
  // One bit per cluster, rounded up to whole bytes.
  EXPECT_EQ(o.r.vol->bitmap.size(), size_t((11999 + 7) / 8));
  EXPECT_TRUE(o.r.vol->recs.empty());
}

TEST(NTFSScan, FilesComeInRecordNumberOrderWhateverTheMFTLayout) {
  auto names = [](const Scanned& o) {
    std::vector<std::string> v;
    for (auto& f : o.s->Files) v.push_back(f->Dir + "\\" + f->Name);
    return v;
  };
  using V = std::vector<std::string>;
  {
    // Sound layout with the usual blemishes: free slots carrying number 0 (a copy of record 0
    // that loses to it), a later free copy of a file's number, and a folder whose record comes
    // after its files.
    Vol v;
    // Free slots 16 to 23 all claim number 0.
    for (uint32_t k = 16; k < 24; ++k) v.putRec(k, Rec{0, 1, 0, 0, {}});
    v.putRec(30, file(30, u"a.txt", {dataRes({1})}, ref(40, 1)));
    v.putRec(31, file(31, u"b.txt", {dataRes({1})}));
    v.putRec(32, file(31, u"b-old.txt", {dataRes({1})}, kRoot, false));
    v.putRec(40, dir(40, u"later"));
    v.putRec(41, file(41, u"c.txt", {dataRes({1})}, ref(40, 1)));
    // a.txt gets its folder from record 40 even though 40 is read later. Output follows record
    // numbers 30, 31, 41.
    EXPECT_EQ(names(scan(v.finish())), (V{"\\later\\a.txt", "\\b.txt", "\\later\\c.txt"}));
  }
  {
    // A later copy that wins, and a file whose number lies before one already met: entries
    // still come in number order, each number once.
    Vol v;
    v.putRec(30, file(30, u"a-free.txt", {dataRes({1})}, kRoot, false));
    v.putRec(31, file(31, u"b.txt", {dataRes({1})}));
    // The live record 30 in slot 32 replaces the free copy in slot 30. Record 35, read from slot
    // 41, still sorts before 40.
    v.putRec(32, file(30, u"a.txt", {dataRes({1})}));
    v.putRec(40, file(40, u"d.txt", {dataRes({1})}));
    v.putRec(41, file(35, u"c.txt", {dataRes({1})}));
    EXPECT_EQ(names(scan(v.finish())), (V{"\\a.txt", "\\b.txt", "\\c.txt", "\\d.txt"}));
  }
}

TEST(NTFSScan, UnreadableMFTSectorsAreReadOnceAndLoseNoFile) {
  // 9,000 files spread over a second MFT extent of three read chunks. A sector that cannot be
  // read must be tried once (counted once), and every file outside it listed as when the same
  // sector merely holds zeros.
  Vol v(24000);
  // The second extent starts at cluster 1000 and holds 9000 records; markRange marks its clusters
  // in use.
  const int64_t extLCN = 1000, extRecs = 9000;
  v.mftRuns = {{Vol::mftLCN, Vol::nrec * 1024 / Vol::cs}, {extLCN, extRecs * 1024 / Vol::cs}};
  v.mftBytes = (Vol::nrec + extRecs) * 1024;
  v.markRange(extLCN, extRecs * 1024 / Vol::cs);
  v.putRec(16, dir(16, u"d"));
  for (uint32_t k = 17; k < Vol::nrec + extRecs; ++k)
  {
    std::string n = "f" + std::to_string(k) + ".txt";
    // Two of every three files go in folder d and the rest at the root; every fourth record is
    // free.
    v.putRec(k, file(k, std::u16string(n.begin(), n.end()), {dataRes({uint8_t(k)})}, k % 3 ? ref(16, 1) : kRoot, k % 4 != 0));
  }
  auto img = v.finish();
  auto listing = [](Session& s) {
    std::vector<std::string> out;
    for (auto& f : s.Files) out.push_back(f->Dir + "\\" + f->Name + (f->Deleted ? " *" : "") + " " + std::to_string(f->Q));
    return out;
  };
  // Bad records near the start, the middle and the last slot of the second extent.
  for (int64_t badRec : {int64_t(Vol::nrec) + 200, int64_t(Vol::nrec) + 6000, Vol::nrec + extRecs - 1}) {
    SCOPED_TRACE(badRec);
    // The record's byte position inside the second extent, as a 512-byte sector index.
    const int64_t sector = (extLCN * Vol::cs + (badRec - Vol::nrec) * 1024) / 512;
    std::shared_ptr<kvtest::MemReader> mem;
    auto disk = kvtest::memDisk(img, &mem);
    mem->bad = {sector};
    auto s = NewSession(disk);
    ScanNTFS(*s->D, 0, int64_t(img.size()), "", *s);
    // The failing sector is counted once, so it is not read again.
    EXPECT_EQ(s->D->BadCount(), 1);

    // Reference run: the same sector holds zeros instead of failing, and the listing, deleted
    // marks and Q values must match.
    auto zeroed = img;
    std::fill_n(zeroed.begin() + sector * 512, 512, 0);
    auto ref = NewSession(kvtest::memDisk(zeroed));
    ScanNTFS(*ref->D, 0, int64_t(zeroed.size()), "", *ref);
    ASSERT_GT(ref->Files.size(), 8000u);
    EXPECT_EQ(listing(*s), listing(*ref));
  }
}

TEST(NTFSScan, RecordStraddlingTwoMFTExtents) {
  // 1.5 records in the first extent: record 1 is split over both, and the records after it
  // must keep their true numbers (old-layout records carry none of their own).
  Vol v;
  // Three clusters, then 253 more, with the second run marked in use.
  v.mftRuns = {{32, 3}, {500, 253}};
  v.markRange(500, 253);
  Rec d = dir(31, u"폴더");
  // Old-layout records carry no number of their own, so 31 and 32 must be numbered by position
  // across the split.
  d.oldLayout = true;
  Rec f = file(32, u"inside.txt", {dataRes({7})}, ref(31, 1));
  f.oldLayout = true;
  v.putRec(31, d);
  v.putRec(32, f);
  auto o = scan(v.finish());
  EXPECT_EQ(o.r.vol->mft.size(), 2u);
  EXPECT_TRUE(o.at.count("\\폴더\\inside.txt"));
}

TEST(NTFSScan, FolderPaths) {
  Vol v;
  // The checks below expect record 20, $Quota under $Extend, $Secret at the root and $Bitmap to be
  // absent, while $kept under Users is listed.
  v.putRec(11, dir(11, u"$Extend"));
  v.putRec(20, file(20, u"low.txt", {dataRes({1})}));
  // Users has sequence 2, and u.txt refers to (60, 2), a match.
  v.putRec(60, dir(60, u"Users", kRoot, true, 2));
  v.putRec(61, file(61, u"u.txt", {dataRes({1})}, ref(60, 2)));
  v.putRec(62, file(62, u"root.txt", {dataRes({1})}));
  v.putRec(63, dir(63, u"gone", kRoot, false, 4));  // deleted: one ahead of its children's references
  v.putRec(64, file(64, u"child.txt", {dataRes({1})}, ref(63, 3), false));
  // reused has sequence 9 but orphan.txt refers to 7, so the folder counts as a different one and
  // the file goes to the unknown-location folder.
  v.putRec(65, dir(65, u"reused", kRoot, true, 9));
  v.putRec(66, file(66, u"orphan.txt", {dataRes({1})}, ref(65, 7), false));
  // A and B name each other as parent; loop.txt under A must end in the unknown-location folder
  // rather than cycling.
  v.putRec(67, dir(67, u"A", ref(68, 1)));
  v.putRec(68, dir(68, u"B", ref(67, 1)));
  v.putRec(69, file(69, u"loop.txt", {dataRes({1})}, ref(67, 1)));
  v.putRec(70, file(70, u"$Quota", {dataRes({1})}, ref(11, 1)));
  v.putRec(71, file(71, u"$Secret", {dataRes({1})}));
  // A parent that is a file also sends the child to the unknown-location folder.
  v.putRec(72, file(72, u"under-file.txt", {dataRes({1})}, ref(62, 1)));
  // Sequence 0 in the reference still matches folder 65.
  v.putRec(73, file(73, u"noseq.txt", {dataRes({1})}, ref(65, 0)));
  v.putRec(74, file(74, u"$kept", {dataRes({1})}, ref(60, 2)));
  // Each check runs with no root prefix and with one, and the prefix must lead every path.
  for (std::string root : {"", "\\파티션1 (NTFS)"}) {
    auto o = scan(v.finish(), root);
    EXPECT_EQ(o[root + "\\Users\\u.txt"].Dir, root + "\\Users");
    EXPECT_EQ(o[root + "\\root.txt"].Dir, root);
    EXPECT_TRUE(o.at.count(root + "\\gone\\child.txt"));
    EXPECT_TRUE(o.at.count(root + "\\[위치 모름]\\orphan.txt"));
    EXPECT_TRUE(o.at.count(root + "\\[위치 모름]\\under-file.txt"));
    EXPECT_TRUE(o.at.count(root + "\\reused\\noseq.txt"));
    EXPECT_TRUE(o.at.count(root + "\\Users\\$kept"));
    bool loop = false;
    for (auto& [p, f] : o.at) {
      EXPECT_EQ(p.find("low.txt"), std::string::npos);
      EXPECT_EQ(p.find("$Quota"), std::string::npos);
      EXPECT_EQ(p.find("$Secret"), std::string::npos);
      EXPECT_EQ(p.find("$Bitmap"), std::string::npos);
      if (f->Name == "loop.txt") loop = f->Dir.starts_with(root + "\\[위치 모름]");
    }
    EXPECT_TRUE(loop) << root;
  }
}

TEST(NTFSScan, OverwriteEstimateAndNotes) {
  // A 10,000-cluster deleted file is sampled every 156 clusters: with its first 3,000 clusters
  // taken that counts 3,120 of 10,000 (fair); with 6,000 it counts 6,084 (poor).
  for (auto [takenN, q, note] : {std::tuple{3000, 2, "일부 영역을 다른 파일이 사용 중"}, {6000, 1, "대부분 다른 파일로 덮어씀"}, {0, 3, ""}}) {
    Vol v;
    // 10000 free clusters at 1000, with a size of exactly 10000 * 512 bytes; the case with nothing
    // taken gives Q 3 and no note.
    v.putRec(30, file(30, u"big.bin", {nonresAttr(0x80, 0, {{1000, 10000}}, 10000 * 512)}, kRoot, false));
    v.markRange(1000, takenN);
    auto o = scan(v.finish());
    EXPECT_EQ(o["\\big.bin"].Q, q) << takenN;
    EXPECT_EQ(o["\\big.bin"].Note, note) << takenN;
    EXPECT_TRUE(o["\\big.bin"].Deleted);
  }

  Vol v;
  // 10 clusters, then a 4-cluster hole. The hole stays a run at -1 of 2048 bytes, and the
  // 7000-byte size stays below the 7168 bytes the runs cover.
  v.putRec(30, file(30, u"free.bin", {nonresAttr(0x80, 0, {{11000, 10}, {-1, 4}}, 7000)}, kRoot, false));
  v.putRec(31, file(31, u"short.bin", {nonresAttr(0x80, 0, {{11100, 10}}, 5000)}, kRoot, false));
  v.markRange(11100, 4);  // 4 of 10 taken: fair
  v.putRec(32, file(32, u"res.txt", {dataRes(bytes(100, 1))}, kRoot, false));
  // Encryption gives Q 1 even on a live file; efscomp.bin shows the encryption note winning over
  // compression.
  v.putRec(33, file(33, u"efs.txt", {dataRes(bytes(10, 1), kAttrEncrypted)}));
  // Compression keeps Q 3 but adds a note. Comp is the 512-byte cluster shifted by cu 4: 512 << 4
  // = 8192.
  v.putRec(34, file(34, u"comp.bin", {nonresAttr(0x80, 0, {{11200, 2}, {-1, 14}}, 8192, kAttrCompressed, 4)}, kRoot, false));
  // No runs at all gives Q 1 with a note.
  v.putRec(35, file(35, u"nowhere.bin", {nonresAttr(0x80, 0, {}, 100)}, kRoot, false));
  v.putRec(36, file(36, u"live.bin", {nonresAttr(0x80, 0, {{150, 2}}, 1024)}));
  v.putRec(37, file(37, u"efscomp.bin", {nonresAttr(0x80, 0, {{11300, 2}}, 1024, kAttrCompressed | kAttrEncrypted, 4)}));
  // With no standard information, the name's own time 1500000000 becomes MTime.
  Rec noSI{38, 1, 0, 0, {fileName(kRoot, u"nosi.txt", 1, 55, 1500000000), dataRes({1})}};
  v.putRec(38, noSI);
  // Only a named stream, so the file is not listed.
  v.putRec(39, file(39, u"nodata.txt", {nonresAttr(0x80, 0, {{11400, 1}}, 9, 0, 0, u"ads")}));
  auto o = scan(v.finish());
  struct Want {
    std::string path;
    int q;
    std::string note;
  } want[] = {
      {"\\free.bin", 3, ""},
      {"\\short.bin", 2, "일부 영역을 다른 파일이 사용 중"},
      {"\\res.txt", 3, ""},
      {"\\efs.txt", 1, "EFS 암호화 파일 (원래 사용자 인증서 필요)"},
      {"\\comp.bin", 3, "NTFS 압축 파일"},
      {"\\nowhere.bin", 1, "데이터 위치 정보 없음"},
      {"\\live.bin", 3, ""},
      {"\\efscomp.bin", 1, "EFS 암호화 파일 (원래 사용자 인증서 필요)"},
  };
  for (auto& w : want) {
    EXPECT_EQ(o[w.path].Q, w.q) << w.path;
    EXPECT_EQ(o[w.path].Note, w.note) << w.path;
  }
  EXPECT_EQ(o["\\free.bin"].Runs, (std::vector<kv::Run>{{11000 * 512, 5120}, {-1, 2048}}));
  EXPECT_EQ(o["\\free.bin"].Size, 7000);
  EXPECT_EQ(o["\\free.bin"].CS, 512);
  EXPECT_EQ(o["\\free.bin"].Src, SrcNTFS);
  EXPECT_EQ(o["\\free.bin"].MTime, localWall(1600000500));
  EXPECT_EQ(o["\\res.txt"].Res, bytes(100, 1));
  EXPECT_EQ(o["\\res.txt"].Size, 100);
  EXPECT_EQ(o["\\comp.bin"].Comp, 512 << 4);
  EXPECT_EQ(o["\\nosi.txt"].MTime, localWall(1500000000));  // no standard information: name times
  EXPECT_EQ(o["\\nosi.txt"].Size, 1);
  EXPECT_FALSE(o.at.count("\\nodata.txt"));  // only a named stream

  // Without a readable bitmap, deleted files with runs are only fair.
  bytes img = v.finish();
  // Zeroes MFT record 6, the $Bitmap record in NTFS, leaving no bitmap to check clusters against.
  std::fill_n(img.begin() + Vol::mftLCN * 512 + 6 * 1024, 1024, 0);
  auto nb = scan(img);
  EXPECT_TRUE(nb.r.vol->bitmap.empty());
  // Deleted runs can no longer be checked, so free.bin drops to 2 with no note. Entries without
  // runs or with resident data keep their Q.
  EXPECT_EQ(nb["\\free.bin"].Q, 2);
  EXPECT_EQ(nb["\\free.bin"].Note, "");
  EXPECT_EQ(nb["\\nowhere.bin"].Q, 1);
  EXPECT_EQ(nb["\\res.txt"].Q, 3);
}

TEST(NTFSScan, HostileMFTExtentsEndPromptly) {
  // Record 0 claims a vast MFT: a hole and a run far beyond the source, each 2^40 clusters. The
  // records that exist are still read, and the rest is stepped over rather than read as zeros.
  Vol v;
  v.putRec(30, file(30, u"a.txt", {dataRes({1})}));
  bytes img = v.finish();
  // Record 0 is rewritten as $MFT with 256 real clusters, a 2^40-cluster hole and a 2^40-cluster
  // run starting at cluster 2^30, and a 2^60-byte size.
  Rec r0{0, 1, 1, 0,
         {fileName(kRoot, u"$MFT", 3),
          nonresAttr(0x80, 0, {{Vol::mftLCN, 256}, {-1, int64_t(1) << 40}, {int64_t(1) << 30, int64_t(1) << 40}}, int64_t(1) << 60)}};
  bytes b = r0.build();
  std::copy(b.begin(), b.end(), img.begin() + Vol::mftLCN * Vol::cs);
  auto o = scan(img);
  EXPECT_FALSE(o.r.err);
  EXPECT_TRUE(o.at.count("\\a.txt"));
  // All three extents are kept, even the two that cannot be read.
  EXPECT_EQ(o.r.vol->mft.size(), 3u);
}

TEST(NTFSScan, StopBeforeReadingEmitsNothing) {
  Vol v;
  v.putRec(30, file(30, u"a.txt", {dataRes({1})}));
  bytes img = v.finish();
  auto s = NewSession(kvtest::memDisk(img));
  // Stop is requested before the scan starts: there is no error, the volume state is still
  // returned, and nothing is listed.
  s->RequestStop();
  auto r = ScanNTFS(*s->D, 0, int64_t(img.size()), "", *s);
  EXPECT_FALSE(r.err);
  ASSERT_TRUE(r.vol);
  EXPECT_TRUE(s->Files.empty());
}

namespace {

// Version 2 at 0 and 1234 at 8. At 24 goes the path's UTF-16 character count, counting a
// terminating null, and the path follows.
bytes indexV2(const std::u16string& path) {
  bytes b(28, 0);
  put64(b, 0, 2);
  put64(b, 8, 1234);
  bytes p = utf16(path + u'\0');
  put32(b, 24, p.size() / 2);
  b.insert(b.end(), p.begin(), p.end());
  return b;
}
// Version 1 at 0; the path starts at 24 with no null and is zero-padded to 520 bytes.
bytes indexV1(const std::u16string& path) {
  bytes b(24, 0);
  put64(b, 0, 1);
  bytes p = utf16(path);
  b.insert(b.end(), p.begin(), p.end());
  b.resize(24 + 520, 0);
  return b;
}

}  // namespace

TEST(NTFSRecycle, IndexFilePaths) {
  // Damaged variants: version 3, count 0, count 500 past the data, and only 27 bytes. v1NoEnd has
  // no padding, so its path runs to the end of the data.
  bytes v3 = indexV2(u"C:\\x.bin");
  put64(v3, 0, 3);
  bytes lenZero = indexV2(u"C:\\x.bin");
  put32(lenZero, 24, 0);
  bytes lenPast = indexV2(u"C:\\x.bin");
  put32(lenPast, 24, 500);
  bytes shortIdx = indexV2(u"C:\\x");
  shortIdx.resize(27);
  bytes v1NoEnd(24, 0);
  put64(v1NoEnd, 0, 1);
  bytes p = utf16(u"E:\\a\\b.txt");
  v1NoEnd.insert(v1NoEnd.end(), p.begin(), p.end());
  // The result drops the drive letter and colon, keeping the rest from its backslash. Rejected
  // input and a bare drive both give an empty string. An unpaired surrogate becomes the UTF-8
  // replacement character EF BF BD.
  struct Case {
    const char* what;
    bytes in;
    std::string want;
  } cases[] = {
      {"version 2", indexV2(u"C:\\Users\\u\\문서\\보고서.docx"), "\\Users\\u\\문서\\보고서.docx"},
      {"version 1 padded", indexV1(u"D:\\Data\\x.bin"), "\\Data\\x.bin"},
      {"version 1 to the end of the file", v1NoEnd, "\\a\\b.txt"},
      {"long-path prefix", indexV2(u"\\\\?\\D:\\Data\\x.bin"), "\\Data\\x.bin"},
      {"trailing backslashes", indexV2(u"C:\\Data\\\\"), "\\Data"},
      {"drive root file", indexV2(u"C:\\report.docx"), "\\report.docx"},
      {"drive alone", indexV2(u"C:\\"), ""},
      {"version 3", v3, ""},
      {"shorter than 28 bytes", shortIdx, ""},
      {"zero length", lenZero, ""},
      {"length past the end", lenPast, ""},
      {"dot-dot component", indexV2(u"C:\\a\\..\\b"), ""},
      {"dot component", indexV2(u"C:\\a\\.\\b"), ""},
      {"empty component", indexV2(u"C:\\a\\\\b"), ""},
      {"control character", indexV2(u"C:\\a\x01z\\b"), ""},
      {"colon inside", indexV2(u"C:\\a:b"), ""},
      {"slash inside", indexV2(u"C:\\a/b"), ""},
      {"no drive", indexV2(u"\\\\server\\share\\x"), ""},
      {"unpaired surrogate kept visible", indexV2(u"C:\\a\xD800.txt"), "\\a\xEF\xBF\xBD.txt"},
  };
  for (auto& c : cases) EXPECT_EQ(recyclePath(c.in), c.want) << c.what;
}

TEST(NTFSRecycle, OriginsRestoreFormerNamesAndFolders) {
  Vol v;
  // The SID folder's record number, used as the parent of every bin entry.
  const uint16_t sid = 81;
  v.putRec(80, dir(80, u"$Recycle.Bin"));
  v.putRec(sid, dir(sid, u"S-1-5-18", ref(80, 1)));
  auto inBin = ref(sid, 1);
  // Live index, deleted file.
  v.putRec(82, file(82, u"$IAB12CD.docx", {dataRes(indexV2(u"C:\\Users\\u\\Documents\\report.docx"))}, inBin));
  v.putRec(83, file(83, u"$RAB12CD.docx", {nonresAttr(0x80, 0, {{5000, 4}}, 2000)}, inBin, false));
  // Deleted non-resident index (lower case) whose clusters are free.
  bytes i1 = indexV1(u"C:\\사진\\일출.jpg");
  // Index data at cluster 6000, which stays free, so the deleted non-resident index is read from
  // disk.
  v.put(6000 * 512, i1);
  v.putRec(84, file(84, u"$iab99.jpg", {nonresAttr(0x80, 0, {{6000, 2}}, int64_t(i1.size()))}, inBin, false));
  v.putRec(85, file(85, u"$RAB99.jpg", {nonresAttr(0x80, 0, {{5100, 4}}, 2000)}, inBin, false));
  // Deleted index whose first cluster is in use again: ignored.
  v.put(6100 * 512, indexV2(u"C:\\bad\\bad.txt"));
  // Cluster 6100 is marked in use, so its contents no longer count and $RBAD.txt stays in the bin.
  v.mark(6100);
  v.putRec(86, file(86, u"$IBAD.txt", {nonresAttr(0x80, 0, {{6100, 1}}, 40)}, inBin, false));
  v.putRec(87, file(87, u"$RBAD.txt", {dataRes({1})}, inBin, false));
  // A recycled folder with a subfolder.
  v.putRec(88, file(88, u"$IFOLD", {dataRes(indexV2(u"C:\\Data"))}, inBin, false));
  v.putRec(89, dir(89, u"$RFOLD", inBin, false, 2));
  v.putRec(90, dir(90, u"sub", ref(89, 1), false, 2));
  v.putRec(91, file(91, u"a.txt", {dataRes({1})}, ref(90, 1), false));
  // Origin at the drive root.
  v.putRec(92, file(92, u"$IROOT.docx", {dataRes(indexV2(u"C:\\report.docx"))}, inBin, false));
  v.putRec(93, file(93, u"$RROOT.docx", {dataRes({1})}, inBin, false));
  // Live files in the bin keep their names.
  v.putRec(94, file(94, u"$ILIVE.txt", {dataRes(indexV2(u"C:\\live.txt"))}, inBin));
  v.putRec(95, file(95, u"$RLIVE.txt", {dataRes({1})}, inBin));
  // Unusable indexes: compressed, two extents, not directly in a user folder.
  v.putRec(96, file(96, u"$ICOMP.txt", {dataRes(indexV2(u"C:\\comp.txt"), kAttrCompressed)}, inBin, false));
  v.putRec(97, file(97, u"$RCOMP.txt", {dataRes({1})}, inBin, false));
  v.putRec(98, file(98, u"$ITWO.txt", {dataRes(indexV2(u"C:\\two.txt")), dataRes(indexV2(u"C:\\two.txt"))}, inBin, false));
  v.putRec(99, file(99, u"$RTWO.txt", {dataRes({1})}, inBin, false));
  v.putRec(100, file(100, u"$IUP.txt", {dataRes(indexV2(u"C:\\up.txt"))}, ref(80, 1), false));
  v.putRec(101, file(101, u"$RUP.txt", {dataRes({1})}, inBin, false));

  const std::string root = "\\파티션2 (NTFS)";
  const std::string bin = root + "\\$Recycle.Bin\\S-1-5-18";
  auto o = scan(v.finish(), root);
  struct Want {
    std::string path;
    bool fromRecycle;
  } want[] = {
      {root + "\\Users\\u\\Documents\\report.docx", true},
      {root + "\\사진\\일출.jpg", true},
      {bin + "\\$RBAD.txt", true},
      {root + "\\Data\\sub\\a.txt", true},
      {root + "\\report.docx", true},
      {bin + "\\$RLIVE.txt", true},
      {bin + "\\$ILIVE.txt", true},
      {bin + "\\$RCOMP.txt", true},
      {bin + "\\$RTWO.txt", true},
      {bin + "\\$RUP.txt", true},
      {bin + "\\$IAB12CD.docx", true},
  };
  // Every entry here, whether restored or left in the bin, is flagged FromRecycle.
  for (auto& w : want) EXPECT_EQ(o[w.path].FromRecycle, w.fromRecycle) << w.path;
  EXPECT_EQ(o[root + "\\report.docx"].Dir, root);
  // The extension comes from the restored name, and the size from the $R file's 2000 bytes.
  EXPECT_EQ(o[root + "\\Users\\u\\Documents\\report.docx"].Ext, "docx");
  EXPECT_EQ(o[root + "\\Users\\u\\Documents\\report.docx"].Size, 2000);
}

TEST(NTFSRecycle, DeletedIndexWinsAndForeignVolumesAreLeftAlone) {
  // Fills the volume with parsed records directly, with no scan.
  ntfsVol v;
  v.root = "";
  auto put = [&](uint32_t num, Rec r) {
    bytes b = r.build();
    ntfsFixup(b);
    v.recs[num] = *parseRec(b, num);
  };
  put(80, dir(80, u"$Recycle.Bin"));
  put(81, dir(81, u"S-1-5-18", ref(80, 1)));
  put(82, file(82, u"$IX.txt", {dataRes(indexV2(u"C:\\live\\x.txt"))}, ref(81, 1)));
  // The free $Ix.txt shares the lower-cased key (SID folder plus the suffix after the prefix) with
  // live $IX.txt, and the deleted one's path wins.
  put(83, file(83, u"$Ix.txt", {dataRes(indexV2(u"C:\\dead\\x.txt"))}, ref(81, 1), false));
  auto t = v.recycleOrigins();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->at("s-1-5-18\\x.txt"), "\\dead\\x.txt");

  FileEntry e;
  e.Dir = "\\$Recycle.Bin\\S-1-5-18";
  e.Name = "$RX.txt";
  e.Deleted = true;
  FileEntry pre = e;
  // Under SrcOldNTFS no table is built, and applying one leaves the entry untouched.
  v.src = SrcOldNTFS;
  EXPECT_FALSE(v.recycleOrigins());
  v.applyRecycleOrigin(pre, *t);
  EXPECT_EQ(pre.Name, "$RX.txt");
  // Under SrcNTFS the $RX.txt entry takes the index's folder and name.
  v.src = SrcNTFS;
  v.applyRecycleOrigin(e, *t);
  EXPECT_EQ(e.Dir, "\\dead");
  EXPECT_EQ(e.Name, "x.txt");
  EXPECT_TRUE(e.FromRecycle);
}
