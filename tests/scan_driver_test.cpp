/*
 * Exercises the scan driver over disk images built by hand in memory. It covers freeRuns, which
 * turns a cluster bitmap into byte runs, and HeadOK's check of a file's first bytes against its
 * extension. It also covers verifyFound, which lowers the quality of deleted entries whose data no
 * longer starts as their type should. Further tests run the scan on whole-disk images, single
 * volumes, unreadable sectors, and pause and stop requests. Each test makes a Session over
 * kvtest::memDisk, adds entries from delFile, and reads Files, Log, VolInfo, Parts or Prog()
 * afterwards.
 */
#include "engine/scan/scan_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "engine/formats/headok.h"
#include "test_util.h"

using namespace kv;

namespace {

// Little-endian writers, matching the byte order of the boot-sector and partition-table fields
// they fill.
void put32(std::vector<uint8_t>& b, size_t i, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[i + size_t(k)] = uint8_t(v >> (8 * k));
}
void put64(std::vector<uint8_t>& b, size_t i, uint64_t v) {
  for (int k = 0; k < 8; ++k) b[i + size_t(k)] = uint8_t(v >> (8 * k));
}

// Builds a bare boot sector: jump byte, OEM name, 512 bytes per sector, 8 sectors per cluster,
// 2000 total sectors at offset 40, the 0xF6 byte at 64, and the 55 AA signature. It is enough to
// be detected, but nothing else of the volume is written.
void writeBoot(std::vector<uint8_t>& img, size_t at, const char* oem) {
  img[at] = 0xEB;
  std::memcpy(&img[at + 3], oem, 8);
  img[at + 11] = 0, img[at + 12] = 2;  // 512 bytes per sector
  img[at + 13] = 8;
  put64(img, at + 40, 2000);
  img[at + 64] = 0xF6;
  img[at + 510] = 0x55, img[at + 511] = 0xAA;
}

// A deleted NTFS entry of 100 bytes with one 4096-byte run at off; a negative off leaves Runs
// empty, so there is no data to check.
FilePtr delFile(const std::string& name, int64_t off, uint8_t q = 3) {
  auto f = std::make_shared<FileEntry>();
  f->Name = name;
  f->Deleted = true;
  f->Src = SrcNTFS;
  f->Q = q;
  f->Size = 100;
  if (off >= 0) f->Runs = {{off, 4096}};
  return f;
}

// Compares the text after the first 9 characters of each log line with msg exactly; a line of 9
// characters or fewer never matches.
bool hasLog(Session& s, const std::string& msg) {
  for (auto& l : s.Log)
    if (l.size() > 9 && l.substr(9) == msg) return true;
  return false;
}

}  // namespace

// Bits are read low bit first, a clear bit being a free cluster. In the first case, 0x0F,0xF0
// leaves clusters 4 to 11 clear: 8 clusters of 4096 is 32768 bytes, starting at B + 4*4096 = B +
// 16384.
TEST(ScanDriver, FreeRuns) {
  const int64_t B = 1 << 20;
  EXPECT_EQ(freeRuns(std::vector<uint8_t>{0x0F, 0xF0}, B, 4096, 16), (std::vector<kv::Run>{{B + 16384, 32768}}));
  // The walk ends at the cluster count or the bitmap's end, whichever is first.
  EXPECT_EQ(freeRuns(std::vector<uint8_t>{0x00, 0x00}, 0, 512, 12), (std::vector<kv::Run>{{0, 12 * 512}}));
  // A one-byte bitmap covers 8 clusters even though 100 are claimed, so the run is 8 * 512 bytes.
  EXPECT_EQ(freeRuns(std::vector<uint8_t>{0x00}, 0, 512, 100), (std::vector<kv::Run>{{0, 8 * 512}}));
  EXPECT_TRUE(freeRuns(std::vector<uint8_t>(8, 0xFF), 0, 512, 64).empty());
  // With one-byte clusters: byte 1 clears clusters 8 to 15, and 0x7F clears only bit 7 of byte 3,
  // which is cluster 31.
  EXPECT_EQ(freeRuns(std::vector<uint8_t>{0xFF, 0x00, 0xFF, 0x7F}, 0, 1, 32), (std::vector<kv::Run>{{8, 8}, {31, 1}}));
  EXPECT_TRUE(freeRuns({}, 0, 4096, 1000).empty());
}

// known says the extension has a signature check at all; ok says the head passes it. The same
// bytes pass for zip and tif but fail for docx and cr2, so each extension has its own check.
TEST(ScanDriver, HeadOK) {
  using B = std::vector<uint8_t>;
  struct Case {
    const char* ext;
    B head;
    bool known, ok;
  } cases[] = {
      {"jpg", {0xFF, 0xD8, 0xFF, 0xE0}, true, true},
      {"jpg", {0, 0, 0}, true, false},
      {"jpg", {}, true, false},
      {"zip", {'P', 'K', 5, 6}, true, true},
      {"docx", {'P', 'K', 5, 6}, true, false},
      {"tif", {'M', 'M', 0, '*'}, true, true},
      {"cr2", {'M', 'M', 0, '*'}, true, false},
      {"mp4", {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}, true, true},
      {"mov", {0, 0, 0, 0x20, 'w', 'i', 'd', 'e'}, true, false},  // fewer than 12 bytes
      {"mp3", {0xFF, 0xFB, 0x90}, true, true},
      {"mp3", {0xFF, 0x00, 0x90}, true, false},
      {"mp3", {'I', 'D', '3'}, true, true},
      {"txt", {'a', 'b', 'c'}, false, false},
  };
  for (auto& c : cases) {
    auto r = HeadOK(c.ext, c.head);
    EXPECT_EQ(r.known, c.known) << c.ext;
    EXPECT_EQ(r.ok, c.ok) << c.ext;
  }
}

// The image holds a JPEG start at 4096, zeros at 8192, an MP4 ftyp at 12288, an MP3 frame sync at
// 16384 and a lone 0xFF at 20480.
TEST(ScanDriver, VerifyDowngradesOverwrittenStarts) {
  std::vector<uint8_t> img(1 << 20, 0);
  const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE1};
  const uint8_t mp4[] = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'm', 'p', '4', '2'};
  std::memcpy(&img[4096], jpeg, 4);
  std::memcpy(&img[12288], mp4, sizeof mp4);
  img[16384] = 0xFF, img[16385] = 0xFB;
  img[20480] = 0xFF;
  auto s = NewSession(kvtest::memDisk(img));
  s->add(delFile("good.jpg", 4096));
  s->add(delFile("bad.jpg", 8192));
  s->add(delFile("a.mp4", 12288));
  s->add(delFile("a.mp3", 16384));
  s->add(delFile("b.mp3", 20480));
  s->add(delFile("x.txt", 8192));
  s->add(delFile("fair.jpg", 8192, 2));
  s->add(delFile("poor.jpg", 8192, 0));
  s->add(delFile("nowhere.jpg", -1));
  auto res = delFile("res.png", -1);
  res->Res = {0x89, 'P', 'N', 'G'};
  s->add(res);
  auto comp = delFile("comp.jpg", 8192);
  comp->Comp = 65536;
  s->add(comp);
  auto live = delFile("live.jpg", 8192);
  live->Deleted = false;
  s->add(live);
  auto carved = delFile("carved.jpg", 8192);
  carved->Src = SrcCarved;
  s->add(carved);

  // Expected results: a failed head drops quality 3 or 2 to 1, but 0 stays 0. An entry with no
  // runs drops to 1, while resident data (res.png) is checked and passes. Compressed, live and
  // carved entries keep their quality whatever their bytes, and x.txt has no signature to fail.
  verifyFound(*s);
  std::map<std::string, uint8_t> q;
  for (auto& f : s->Files) q[f->Name] = f->Q;
  std::map<std::string, uint8_t> want = {{"good.jpg", 3}, {"bad.jpg", 1},  {"a.mp4", 3},    {"a.mp3", 3},    {"b.mp3", 1},
                                         {"x.txt", 3},    {"fair.jpg", 1}, {"poor.jpg", 0}, {"nowhere.jpg", 1},
                                         {"res.png", 3},  {"comp.jpg", 3}, {"live.jpg", 3}, {"carved.jpg", 3}};
  EXPECT_EQ(q, want);
  for (auto& f : s->Files) {
    if (f->Q == 1) {
      EXPECT_EQ(f->Note, "파일 앞부분이 다른 내용으로 바뀜(덮어씀)");
    }
  }
  auto p = s->Prog();
  // Nine of the thirteen entries count as checked in progress.
  EXPECT_EQ(p.Total, 9);
  EXPECT_EQ(p.Done, 9);
}

// All 60000 entries point into zeros, so each one checked fails. Exactly the first 50000 fall to
// 1, and the rest keep 3 unchecked.
TEST(ScanDriver, VerifyCap) {
  auto s = NewSession(kvtest::memDisk(std::vector<uint8_t>(64 << 10, 0)));
  for (int i = 0; i < 60000; ++i) s->add(delFile("f.jpg", 512 * (i % 100)));
  verifyFound(*s);
  int dropped = 0;
  for (size_t i = 0; i < s->Files.size(); ++i) {
    if (s->Files[i]->Q == 1) ++dropped;
    if (i >= 50000) {
      EXPECT_EQ(s->Files[i]->Q, 3) << i;
    }
  }
  EXPECT_EQ(dropped, 50000);
  // The shell's cap for rotating disks is honoured the same way.
  auto t = NewSession(kvtest::memDisk(std::vector<uint8_t>(4096, 0)));
  for (int i = 0; i < 10; ++i) t->add(delFile("f.jpg", 0));
  // A session's verifyMax of 4 limits the pass to four checks, seen in Total.
  t->verifyMax = 4;
  verifyFound(*t);
  EXPECT_EQ(t->Prog().Total, 4);
}

TEST(ScanDriver, WholeDiskImageIsRecognised) {
  kv::SetLang("ko");
  std::vector<uint8_t> img(4 << 20, 0);
  img[510] = 0x55, img[511] = 0xAA;
  // The MBR has two type-0x07 entries: one at LBA 2048 and one at LBA 4096, each 2048 sectors
  // long. Their boot sectors are written at byte offsets 2048*512 and 4096*512.
  size_t e = 446;
  img[e + 4] = 0x07, put32(img, e + 8, 2048), put32(img, e + 12, 2048);
  img[e + 16 + 4] = 0x07, put32(img, e + 16 + 8, 4096), put32(img, e + 16 + 12, 2048);
  writeBoot(img, 2048 * 512, "NTFS    ");
  writeBoot(img, 4096 * 512, "NTFS    ");
  auto s = NewSession(kvtest::memDisk(img));
  // The boot sectors are bare, so each volume's reader fails; the first failure is returned and
  // the second partition is still scanned.
  engErr err = runScan(*s, {});
  EXPECT_EQ(err.Error().rfind("NTFS 빠른 스캔 실패: ", 0), 0u) << err.Error();
  int failures = 0;
  for (auto& l : s->Log) failures += l.find("NTFS 빠른 스캔 실패") != std::string::npos;
  EXPECT_EQ(failures, 2);
  EXPECT_TRUE(hasLog(*s, "디스크 전체 이미지(MBR, 파티션 2개)로 인식"));
  ASSERT_EQ(s->Parts.size(), 2u);
  EXPECT_EQ(s->VolInfo["파티션 방식"], "MBR");
  EXPECT_EQ(partRootName(s->Parts[0]), "\\파티션1 (NTFS)");
  EXPECT_EQ(partRootName(s->Parts[1]), "\\파티션2 (NTFS)");
  // A label goes between the index and the file system, with ':' turned into '_'.
  Part g;
  g.Index = 3;
  g.Label = "a:b";
  g.FS = "NTFS";
  EXPECT_EQ(partRootName(g), "\\파티션3 a_b (NTFS)");
}

TEST(ScanDriver, SingleVolumeOutcomes) {
  kv::SetLang("ko");
  // BitLocker is refused without scanning.
  {
    // The BitLocker signature alone, with no 55 AA, is enough to refuse the drive with an error.
    std::vector<uint8_t> img(1 << 20, 0);
    std::memcpy(&img[3], "-FVE-FS-", 8);
    auto s = NewSession(kvtest::memDisk(img));
    engErr e = runScan(*s, {});
    EXPECT_EQ(e.Error(), "BitLocker로 암호화된 드라이브입니다. 윈도우에서 잠금을 해제한 뒤 드라이브 문자로 선택해 주세요");
  }
  // ReFS: logged as unsupported; no error.
  {
    std::vector<uint8_t> img(1 << 20, 0);
    std::memcpy(&img[3], "ReFS\0\0\0\0", 8);
    img[510] = 0x55, img[511] = 0xAA;
    auto s = NewSession(kvtest::memDisk(img));
    EXPECT_FALSE(runScan(*s, {}));
    EXPECT_TRUE(hasLog(*s, "ReFS 파일시스템은 빠른 스캔을 지원하지 않습니다 (정밀 스캔으로 검색)"));
  }
  // Nothing recognisable: searched by the deep scan whatever was chosen.
  {
    auto s = NewSession(kvtest::memDisk(std::vector<uint8_t>(1 << 20, 0)));
    EXPECT_FALSE(runScan(*s, {}));
    EXPECT_TRUE(hasLog(*s, "파일시스템을 인식할 수 없음(RAW) → 전체 섹터 검색으로 진행"));
  }
  // A whole disk without partitions, no deep scan: nothing, no error, style "none".
  {
    // With Physical set and no partition table found, the scan adds nothing, logs nothing and does
    // not fall back to the sector sweep.
    auto s = NewSession(kvtest::memDisk(std::vector<uint8_t>(1 << 20, 0)));
    ScanOpts o;
    o.Physical = true;
    EXPECT_FALSE(runScan(*s, o));
    EXPECT_TRUE(s->Files.empty());
    EXPECT_EQ(s->VolInfo["파티션 방식"], "없음");
    EXPECT_TRUE(s->Log.empty());
  }
}

TEST(ScanDriver, UnreadableSectorsAreCountedNotFatal) {
  std::shared_ptr<kvtest::MemReader> r;
  std::vector<uint8_t> img(4 << 20, 0);
  auto d = kvtest::memDisk(img, &r);
  // Sectors 0, 1 and 2 cover the boot area; 5000 is where x.jpg's run starts, so the verify read
  // fails there too.
  r->bad = {0, 1, 2, 5000};
  auto s = NewSession(d);
  auto f = delFile("x.jpg", 5000 * 512);
  s->add(f);
  EXPECT_FALSE(runScan(*s, {}));
  // Every failed read of a sector counts (boot sector, table, sweep, verify): at least the four
  // distinct sectors, never an error.
  EXPECT_GE(s->Prog().Bad, 4);
  // An entry whose first sector cannot be read drops to quality 1, as a failed head does.
  EXPECT_EQ(f->Q, 1);
}

TEST(ScanDriver, PauseThenStop) {
  std::vector<uint8_t> img(4 << 20, 0);
  img[510] = 0x55, img[511] = 0xAA;
  img[446 + 4] = 0x07, put32(img, 446 + 8, 2048), put32(img, 446 + 12, 2048);
  auto s = NewSession(kvtest::memDisk(img));
  auto f = delFile("x.jpg", 0);
  s->add(f);
  // Pausing before runScan starts makes the worker block, so the checks below see it still running
  // and Paused set.
  s->SetPaused(true);
  std::atomic<bool> done{false};
  engErr err;
  ScanOpts o;
  o.Physical = true;
  std::thread w([&] {
    err = runScan(*s, o);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(s->Prog().Paused);
  // A stop while paused releases the worker and ends the scan without an error.
  s->RequestStop();
  w.join();
  EXPECT_FALSE(err);
  EXPECT_EQ(f->Q, 3);  // the verify pass ended at its first check
  EXPECT_TRUE(s->Prog().Stopped);
}

// A scan stopped in its sweep reports the sweep, with how far it got, as its last progress:
// the passes that wind the scan down after a stop must not put their own phase over it.
TEST(ScanDriver, StoppedScanKeepsThePhaseItStoppedIn) {
  // 16 MiB of zeros gives the deep sweep enough sectors to still be under way when it is caught.
  std::vector<uint8_t> img(16 << 20, 0);
  auto s = NewSession(kvtest::memDisk(img));
  s->add(delFile("x.jpg", 0));  // gives the verify pass after the sweep a file to check
  s->SetPaused(true);
  ScanOpts o;
  o.Deep = true;
  o.Cats.fill(true);
  engErr err;
  std::thread w([&] { err = runScan(*s, o); });
  const std::string sweep = L("전체 섹터 검색 중");
  // Waits up to 6000 * 10 ms for the phase to become the sweep; the pause keeps Done from moving
  // between this snapshot and the stop.
  for (int i = 0; i < 6000 && s->Prog().Phase != sweep; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Progress before = s->Prog();
  s->RequestStop();
  w.join();
  ASSERT_EQ(before.Phase, sweep);
  Progress p = s->Prog();
  EXPECT_TRUE(p.Stopped);
  EXPECT_EQ(p.Phase, sweep);
  EXPECT_EQ(p.Total, before.Total);
  EXPECT_GT(p.Total, 0);
  EXPECT_EQ(p.Done, before.Done);
}
