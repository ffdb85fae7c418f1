// The recovery save over an in-memory disk: output names and folders, the outcome of each
// copy (saved, partial, failed), the CSV list's bytes, stop, file times.
#include "engine/results/save.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "engine/i18n/i18n.h"
#include "engine/results/preview_hash.h"
#include "test_util.h"

using namespace kv;
using kvtest::box;
namespace fs = std::filesystem;

namespace {

// 256 KiB of disk; put() places files from offset 0 upward.
constexpr int64_t kDisk = 256 * 1024;

// i*13 + i/509 cut to a byte, so the bytes do not repeat every 256: i=1 gives 13, and i=509 gives
// 6618 mod 256 = 218.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 13 + i / 509);
  return v;
}

// A disk with room for small files at 4 KiB steps; put() writes a file's bytes and answers the
// entry that points at them.
struct fixture {
  // The whole disk starts as pattern bytes, so space no file is written to still holds data that
  // is not zero.
  std::vector<uint8_t> bytes = pattern(size_t(kDisk));
  int64_t next = 0;
  // The entry is deleted with one run covering exactly the data. next then moves by the size
  // rounded up to 4096: 600 bytes moves it 4096, 5000 moves it 8192, and empty data leaves it
  // where it was.
  FilePtr put(const std::string& dir, const std::string& name, std::vector<uint8_t> data) {
    auto f = std::make_shared<FileEntry>();
    f->Dir = dir;
    f->Name = name;
    f->Size = int64_t(data.size());
    f->Deleted = true;
    f->Runs = {{next, int64_t(data.size())}};
    std::copy(data.begin(), data.end(), bytes.begin() + next);
    next += (int64_t(data.size()) + 4095) / 4096 * 4096;
    return f;
  }
  // Filled by memDisk in session(), so a test can change the image's bytes or mark bad sectors
  // after the session exists.
  std::shared_ptr<kvtest::MemReader> reader;
  std::shared_ptr<Session> session(const std::vector<FilePtr>& files) {
    auto s = NewSession(kvtest::memDisk(bytes, &reader));
    for (auto& f : files) s->add(f);
    return s;
  }
};

// Pattern bytes behind a JPEG SOI and APP0 marker, so the head check for .jpg passes.
std::vector<uint8_t> jpeg(size_t n) {
  auto v = pattern(n);
  v[0] = 0xFF, v[1] = 0xD8, v[2] = 0xFF, v[3] = 0xE0;
  return v;
}

std::string slurp(const std::string& p) {
  auto b = kvtest::readFile(p);
  return std::string(b.begin(), b.end());
}

// The stop flag is never raised and no progress callback is given.
SaveResult runSave(Session& s, const std::vector<FilePtr>& files, const std::string& dest, bool keepDirs,
                   bool setTime = false) {
  SaveResult r;
  std::atomic<bool> stop{false};
  Save(s, files, dest, keepDirs, setTime, r, stop, nullptr);
  return r;
}

// timegm reads the fields as UTC. The list shows such a value as the same fields (2024-01-31
// 23:59), and the file-time test expects them back as local time.
int64_t wallOf(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi;
  return int64_t(timegm(&tm));
}

}  // namespace

TEST(Save, FlatFoldersOutcomesAndListBytes) {
  SetLang("ko");
  fixture fx;
  auto a1 = fx.put("\\x", "a.jpg", jpeg(600));
  a1->MTime = wallOf(2024, 1, 31, 23, 59);
  auto a2 = fx.put("\\y", "a.jpg", jpeg(5000));
  auto comma = fx.put("", "b, \"c\".txt", pattern(10));
  comma->Note = "NTFS 압축 파일";
  auto shortF = fx.put("\\d", " lead.bin", pattern(4096));
  // Only 4096 of the 9000 claimed bytes exist, so the copy is partial.
  shortF->Size = 9000;  // the extents hold 4096 bytes
  auto tail = fx.put("\\d", "tail.bin", {});
  tail->Size = 4096;
  tail->Runs = {{kDisk - 1000, 4096}};  // runs past the end of the disk
  auto none = fx.put("\\d", "gone.bin", {});
  none->Size = 100;
  // With no runs there is nothing to read, and the copy fails with unexpected EOF.
  none->Runs.clear();
  std::vector<FilePtr> files = {a1, a2, comma, shortF, tail, none};
  auto s = fx.session(files);
  std::string dest = kvtest::scratchDir("save-flat") + "/out";

  SaveResult r = runSave(*s, files, dest, false);
  // Bytes is 600 + 5000 + 10 + 4096 + 1000: what was actually written, not the claimed sizes. The
  // tail stops at the disk's end after 1000 bytes, and the failed file adds nothing. The photo
  // folder counts both JPEGs, 600 + 5000 = 5600.
  EXPECT_EQ(r.Total, 6);
  EXPECT_EQ(r.Done, 6);
  EXPECT_EQ(r.OK, 3);
  EXPECT_EQ(r.Partial, 2);
  EXPECT_EQ(r.Fail, 1);
  EXPECT_EQ(r.Bytes, 600 + 5000 + 10 + 4096 + 1000);
  EXPECT_EQ(r.ByCat[CatPhotos], 2);
  EXPECT_EQ(r.BySize[CatPhotos], 5600);
  EXPECT_EQ(r.Errors, std::vector<std::string>{"gone.bin: unexpected EOF"});
  EXPECT_FALSE(r.Stopped);
  EXPECT_EQ(r.Cur, "");

  EXPECT_EQ(kvtest::readFile(dest + "/사진/a.jpg"), jpeg(600));
  // A flat save with a name already used takes " (2)" before the extension.
  EXPECT_EQ(kvtest::readFile(dest + "/사진/a (2).jpg"), jpeg(5000));
  EXPECT_EQ(kvtest::readFile(dest + "/기타/ lead.bin"), pattern(4096));
  // Quotes in the name become '_', while comma and space are kept.
  EXPECT_EQ(kvtest::readFile(dest + "/문서/b, _c_.txt"), pattern(10));
  EXPECT_FALSE(fs::exists(dest + "/기타/gone.bin"));
  EXPECT_EQ(kvtest::readFile(dest + "/기타/tail.bin").size(), 1000u);

  ASSERT_EQ(r.List, dest + "/복구목록.csv");
  // The list starts with a UTF-8 BOM. The field with a comma and quotes is wrapped in quotes, with
  // its quotes doubled. The size column shows the entry's Size (9000), not the bytes written, and
  // only a1 has a time set.
  std::string want =
      "\xEF\xBB\xBF"
      "원래 위치,저장 위치,크기,수정 날짜,결과,비고\n"
      "\\x\\a.jpg,사진/a.jpg,600,2024-01-31 23:59,저장됨 (열기 미검증),\n"
      "\\y\\a.jpg,사진/a (2).jpg,5000,,저장됨 (열기 미검증),\n"
      "\"\\b, \"\"c\"\".txt\",\"문서/b, _c_.txt\",10,,저장됨 (열기 미검증),NTFS 압축 파일\n"
      "\\d\\ lead.bin,기타/ lead.bin,9000,,일부 손상 가능,일부 데이터만 저장됨\n"
      "\\d\\tail.bin,기타/tail.bin,4096,,일부 손상 가능,일부 데이터만 저장됨\n"
      "\\d\\gone.bin,기타/gone.bin,100,,실패,unexpected EOF\n";
  EXPECT_EQ(slurp(r.List), want);

  // A second save into the same folder keeps the first list and names the new one apart.
  SaveResult r2 = runSave(*s, {a1}, dest, false);
  // The list and the file both get fresh names: a.jpg and a (2).jpg exist, so a1 becomes a
  // (3).jpg.
  EXPECT_EQ(r2.List, dest + "/복구목록 (2).csv");
  EXPECT_TRUE(fs::exists(dest + "/사진/a (3).jpg"));
}

TEST(Save, ListHeaderLanguage) {
  SetLang("en");
  fixture fx;
  auto f = fx.put("", "x.bin", pattern(10));
  auto s = fx.session({f});
  std::string dest = kvtest::scratchDir("save-en");
  SaveResult r = runSave(*s, {f}, dest, true);
  // Korean is put back before the checks so a failed assertion cannot leave the language at
  // English for later tests.
  SetLang("ko");
  std::string list = slurp(r.List);
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(list.find("원래 위치"), std::string::npos) << list;
  EXPECT_NE(fs::path(r.List).filename().string(), "복구목록.csv");
}

// Folder and file names are made safe for the output. ':' and '?' become '_', con.txt gets a '_'
// prefix, and empty components from doubled or trailing backslashes are dropped.
TEST(Save, KeepDirsMakesSafeFolders) {
  SetLang("ko");
  fixture fx;
  auto deep = fx.put("\\Users\\User\\My:Docs\\", "con.txt", pattern(20));
  auto root = fx.put("", "r?.txt", pattern(30));
  auto escape = fx.put("\\..\\..\\etc\\\\", "..", pattern(40));
  std::vector<FilePtr> files = {deep, root, escape};
  auto s = fx.session(files);
  std::string base = kvtest::scratchDir("save-dirs");
  std::string dest = base + "/out";
  SaveResult r = runSave(*s, files, dest, true);
  EXPECT_EQ(r.OK, 3);
  EXPECT_EQ(kvtest::readFile(dest + "/Users/User/My_Docs/_con.txt"), pattern(20));
  EXPECT_EQ(kvtest::readFile(dest + "/r_.txt"), pattern(30));
  // ".." components cannot climb out of the save folder.
  EXPECT_EQ(kvtest::readFile(dest + "/_/_/etc/_"), pattern(40));
  // The only entry under base is the save folder, so nothing was written beside or above it.
  EXPECT_EQ(fs::directory_iterator(base)->path(), fs::path(dest));
}

// Each file gets one reason for doubt: a .jpg without a JPEG head, low quality with a note, a
// preview that differs from the disk, a movie whose moov box is empty, or an unreadable sector.
TEST(Save, DoubtsMakeACopyPartial) {
  SetLang("ko");
  fixture fx;
  auto wrongHead = fx.put("", "notjpeg.jpg", pattern(1000));
  auto poor = fx.put("", "poor.bin", pattern(1000));
  poor->Q = 1;
  poor->Note = "파일 앞부분이 다른 내용으로 바뀜(덮어씀)";
  auto previewed = fx.put("", "seen.bin", pattern(3000));
  auto previewedSame = fx.put("", "same.bin", pattern(3000));
  std::vector<uint8_t> goodMovie, emptyMoov;
  // Each box adds 8 header bytes to its payload, so good.mp4 is 16 + 3000 + 100 + 3*8 = 3140 and
  // cut.mov is 3040.
  box(goodMovie, "ftyp", 16);
  box(goodMovie, "mdat", 3000);
  box(goodMovie, "moov", 100);
  box(emptyMoov, "ftyp", 16);
  box(emptyMoov, "mdat", 3000);
  box(emptyMoov, "moov", 0);
  auto movie = fx.put("", "good.mp4", goodMovie);
  auto brokenMovie = fx.put("", "cut.mov", emptyMoov);
  auto badSector = fx.put("", "bad.bin", pattern(4096));
  std::vector<FilePtr> files = {wrongHead, poor, previewed, previewedSame, movie, brokenMovie, badSector};
  auto s = fx.session(files);

  // The preview served whole remembers the bytes; later the disk area is overwritten.
  std::vector<uint8_t> seen = pattern(3000), same = pattern(3000);
  RememberPreview(*s, *previewed, seen);
  RememberPreview(*s, *previewedSame, same);
  // Ten bytes at offset 100 of seen.bin's area are changed after its preview was remembered, so
  // the saved copy no longer matches it; same.bin's area is untouched.
  std::fill_n(fx.reader->data().begin() + previewed->Runs[0].Off + 100, 10, uint8_t(0xAB));
  // Sector index Off/512 + 2 is the third of bad.bin's eight 512-byte sectors.
  fx.reader->bad = {badSector->Runs[0].Off / 512 + 2};

  std::string dest = kvtest::scratchDir("save-doubt");
  SaveResult r = runSave(*s, files, dest, true);
  EXPECT_EQ(r.OK, 2);  // same.bin, good.mp4
  EXPECT_EQ(r.Partial, 5);
  EXPECT_EQ(r.Fail, 0);
  std::string list = slurp(r.List);
  for (const char* row : {"\\notjpeg.jpg,notjpeg.jpg,1000,,일부 손상 가능,파일 형식 불일치\n",
                          "\\poor.bin,poor.bin,1000,,일부 손상 가능,파일 앞부분이 다른 내용으로 바뀜(덮어씀)\n",
                          "\\seen.bin,seen.bin,3000,,일부 손상 가능,미리보기와 저장 데이터가 다름\n",
                          "\\same.bin,same.bin,3000,,저장됨 (열기 미검증),\n",
                          "\\good.mp4,good.mp4,3140,,저장됨 (열기 미검증),\n",
                          "\\cut.mov,cut.mov,3040,,일부 손상 가능,영상 컨테이너 구조 불완전\n",
                          "\\bad.bin,bad.bin,4096,,일부 손상 가능,읽을 수 없는 섹터 포함\n"})
    EXPECT_NE(list.find(row), std::string::npos) << row << "\n" << list;
}

namespace {

// Reads through another reader and raises a flag once a given byte range is touched.
class tripReader : public RawReader {
 public:
  // Wraps another reader; flag is kept by reference and belongs to the caller.
  tripReader(std::shared_ptr<RawReader> r, int64_t lo, int64_t hi, std::atomic<bool>& flag)
      : r_(std::move(r)), lo_(lo), hi_(hi), flag_(flag) {}
  IOResult ReadAt(std::span<uint8_t> b, int64_t off) override {
    // The flag is raised when [off, off+size) overlaps [lo, hi), even if only by one byte at
    // either edge.
    if (off < hi_ && off + int64_t(b.size()) > lo_) flag_.store(true);
    return r_->ReadAt(b, off);
  }

 private:
  std::shared_ptr<RawReader> r_;
  int64_t lo_, hi_;
  std::atomic<bool>& flag_;
};

}  // namespace

// The stop is raised while f2 is being read: f0 and f1 are saved, f2 fails and its file is
// removed, and f3 and f4 are never started.
TEST(Save, StopDuringTheThirdOfFive) {
  SetLang("ko");
  fixture fx;
  std::vector<FilePtr> files;
  for (int i = 0; i < 5; ++i) files.push_back(fx.put("", "f" + std::to_string(i) + ".bin", pattern(8192)));
  // Reading the third file's data raises the stop flag, as a user's stop during that file would.
  auto third = files[2];
  std::atomic<bool> stop{false};
  auto mem = std::make_shared<kvtest::MemReader>(fx.bytes);
  // The trip range is the first 4096 bytes of the third file, so the flag rises during its first
  // read.
  auto trip = std::make_shared<tripReader>(mem, third->Runs[0].Off, third->Runs[0].Off + 4096, stop);
  auto s = NewSession(std::make_shared<Disk>(trip, kDisk, 512, "trip"));
  for (auto& f : files) s->add(f);

  std::string dest = kvtest::scratchDir("save-stop");
  SaveResult r;
  std::vector<SaveResult> reports;
  Save(*s, files, dest, false, false, r, stop, [&](const SaveResult& x) { reports.push_back(x); });
  EXPECT_TRUE(r.Stopped);
  EXPECT_EQ(r.Done, 3);
  EXPECT_EQ(r.OK, 2);
  EXPECT_EQ(r.Fail, 1);
  EXPECT_EQ(r.Errors, std::vector<std::string>{"f2.bin: 중지됨"});
  EXPECT_FALSE(fs::exists(dest + "/기타/f2.bin"));
  EXPECT_TRUE(fs::exists(dest + "/기타/f1.bin"));
  EXPECT_FALSE(fs::exists(dest + "/기타/f3.bin"));
  std::string list = slurp(r.List);
  // A header and three rows; stopped files are left out of the list.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 4);
  EXPECT_NE(list.find("\\f2.bin,기타/f2.bin,8192,,실패,중지됨\n"), std::string::npos) << list;
  // The last report is the final state.
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(reports.back().Stopped);
  EXPECT_EQ(reports.back().Done, 3);
}

TEST(Save, FileTimesAndUnwritableDestination) {
  SetLang("ko");
  fixture fx;
  auto f = fx.put("", "t.bin", pattern(10));
  f->MTime = wallOf(2021, 7, 4, 13, 45);
  auto s = fx.session({f});
  std::string base = kvtest::scratchDir("save-time");

  // With setTime on, the copy's modified time comes from MTime. Its local-time fields must match
  // those given to wallOf, and the access time is set to the same value.
  SaveResult on = runSave(*s, {f}, base + "/on", false, true);
  struct stat st{};
  ASSERT_EQ(::stat((base + "/on/기타/t.bin").c_str(), &st), 0);
  std::time_t t = st.st_mtime;
  std::tm lt{};
  localtime_r(&t, &lt);
  EXPECT_EQ(std::vector<int>({lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min}),
            std::vector<int>({2021, 7, 4, 13, 45}));
  EXPECT_EQ(st.st_atime, st.st_mtime);

  std::time_t before = std::time(nullptr);
  runSave(*s, {f}, base + "/off", false, false);
  ASSERT_EQ(::stat((base + "/off/기타/t.bin").c_str(), &st), 0);
  // With setTime off, the time is that of the save itself; one second of slack allows for rounding
  // of the clock.
  EXPECT_GE(st.st_mtime, before - 1);

  // A save folder below a regular file cannot exist: every file fails with the system's text.
  std::ofstream(base + "/file") << "x";
  // Each of the two files fails and still counts in Done, no list is written, and each error
  // carries the system's message for ENOTDIR.
  SaveResult bad = runSave(*s, {f, f}, base + "/file/out", false);
  EXPECT_EQ(bad.Fail, 2);
  EXPECT_EQ(bad.Done, 2);
  EXPECT_TRUE(bad.List.empty());
  ASSERT_EQ(bad.Errors.size(), 2u);
  EXPECT_NE(bad.Errors[0].find("Not a directory"), std::string::npos) << bad.Errors[0];
}

