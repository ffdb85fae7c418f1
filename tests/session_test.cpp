/*
 * Checks the scan session's in-memory bookkeeping: how add classifies, filters, numbers and counts
 * each entry, and how Prog's totals and recently-deleted list follow removals. It also covers the
 * time converters, desktop.ini alias parsing, pause and stop signalling, and log formatting.
 * Several tests work on session internals (mu, byID, hasByID and the *Locked helpers) and take mu
 * themselves before calling them. file builds a minimal NTFS entry, and TZ swaps the process time
 * zone for one test's scope.
 */
#include "engine/session/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "test_util.h"

using namespace kv;

namespace {

// Q is 3 because quality 1 makes add ignore a desktop.ini (see DesktopIniAliases); dir defaults to
// "\\d" for tests that do not care where the file sits.
FilePtr file(std::string name, bool deleted, std::string dir = "\\d") {
  auto f = std::make_shared<FileEntry>();
  f->Name = std::move(name);
  f->Dir = std::move(dir);
  f->Deleted = deleted;
  f->Src = SrcNTFS;
  f->Q = 3;
  return f;
}

// Sets TZ and calls tzset so local-time conversions see the new zone; the destructor restores the
// old value, or unsets TZ if there was none, so later tests in the process keep their zone.
struct TZ {
  explicit TZ(const char* tz) {
    const char* old = std::getenv("TZ");
    // The old value is copied into prev before setenv runs, because setenv may invalidate the
    // pointer getenv returned.
    had = old != nullptr;
    if (had) prev = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TZ() {
    if (had) setenv("TZ", prev.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  bool had;
  std::string prev;
};

}  // namespace

// The extension is the text after the last dot, lowercased; it is empty with no dot, with a
// trailing dot, or when it runs to 8 characters ("abcdefgh"), while 7 ("abcdefg") is kept.
TEST(Session, ExtOf) {
  struct {
    const char* name;
    const char* ext;
  } cases[] = {{"archive.tar.gz", "gz"}, {"README", ""},   {"name.", ""},     {"x.abcdefgh", ""},
               {"x.abcdefg", "abcdefg"}, {"PHOTO.JPG", "jpg"}, {".profile", "profile"}, {"a.b.Docx", "docx"}};
  for (auto& c : cases) EXPECT_EQ(ExtOf(c.name), c.ext) << c.name;
}

TEST(Session, AddFillsCategoryFiltersAndCounts) {
  auto s = NewSession(nullptr);
  s->scanCats[CatPhotos] = true;
  s->add(file("a.docx", true));
  s->add(file("b.JPG", true));
  s->add(file("c.png", false));
  ASSERT_EQ(s->Files.size(), 2u);
  EXPECT_EQ(s->Files[0]->Ext, "jpg");
  EXPECT_EQ(s->Files[0]->Cat, CatPhotos);
  EXPECT_EQ(s->Files[0]->ID, 0);
  EXPECT_EQ(s->Files[1]->ID, 1);
  auto p = s->Prog();
  EXPECT_EQ(p.Found, 2);
  EXPECT_EQ(p.DelFound, 1);
  EXPECT_EQ(p.ByCat[CatPhotos], 2);
  EXPECT_EQ(p.DelByCat[CatDocuments], 0);

  // No category chosen means no filter; skipLive drops live files.
  auto t = NewSession(nullptr);
  t->add(file("x.docx", false));
  t->add(file("y.unknownext", false));
  EXPECT_EQ(t->Files.size(), 2u);
  // An extension with no known category falls back to CatOther.
  EXPECT_EQ(t->Files[1]->Cat, CatOther);
  t->skipLive = true;
  // skipLive is read on each add, so setting it now drops only later live files such as z.txt.
  t->add(file("z.txt", false));
  EXPECT_EQ(t->Files.size(), 2u);
}

// 150 deleted files, but RecentDel keeps only 100, newest first: f149 down to f50.
TEST(Session, RecentDeletedAndIDsAfterRemoval) {
  auto s = NewSession(nullptr);
  for (int i = 0; i < 150; ++i) s->add(file("f" + std::to_string(i) + ".txt", true));
  auto p = s->Prog();
  ASSERT_EQ(p.RecentDel.size(), 100u);
  EXPECT_EQ(p.RecentDel.front().Name, "f149.txt");
  EXPECT_EQ(p.RecentDel.back().Name, "f50.txt");

  // Once a removal has created byID, new IDs continue from byID, not from Files.
  {
    // The *Locked helpers expect mu held; byID mirrors Files with a null slot for each removed ID,
    // so a file's ID stays its index in byID.
    std::unique_lock lk(s->mu);
    s->byID = s->Files;
    s->hasByID = true;
    s->byID[3] = nullptr;
    s->Files.erase(s->Files.begin() + 3);
    // A full recount after removing f3: 150 - 1 = 149.
    s->recountProgLocked();
  }
  EXPECT_EQ(s->Prog().Found, 149);

  // Removing files takes them out of the counts; the recently-deleted list refills from the
  // newest deleted files left, as a full recount would have it.
  {
    std::unique_lock lk(s->mu);
    // Files now holds 149 entries, and its last three are f147..f149, so their byID slots 147..149
    // are cleared before the incremental uncount.
    std::vector<FilePtr> gone(s->Files.end() - 3, s->Files.end());
    s->Files.resize(s->Files.size() - 3);
    for (auto& f : gone) s->byID[size_t(f->ID)] = nullptr;
    s->uncountRemovedLocked(gone);
  }
  // kept is taken before the full recount so both ways of counting can be compared.
  auto kept = s->Prog();
  {
    std::unique_lock lk(s->mu);
    s->recountProgLocked();
  }
  auto full = s->Prog();
  EXPECT_EQ(kept.Found, 146);
  EXPECT_EQ(kept.DelFound, full.DelFound);
  EXPECT_EQ(kept.DelByCat, full.DelByCat);
  ASSERT_EQ(kept.RecentDel.size(), 100u);
  EXPECT_EQ(kept.RecentDel.front().Name, "f146.txt");
  EXPECT_EQ(kept.RecentDel.back().Name, full.RecentDel.back().Name);
  // The new ID is byID.size(), which is 150, not Files.size(), which is 146; byID grows to 151.
  s->add(file("new.txt", true));
  EXPECT_EQ(s->Files.back()->ID, 150);
  EXPECT_EQ(s->byID.size(), 151u);
  EXPECT_EQ(s->Prog().RecentDel.front().Name, "new.txt");
}

// localWall returns the local wall-clock reading encoded as UTC seconds, or 0 outside 1980 to
// 2100; filetime takes 100 ns ticks from 1601, i.e. (unix + 11644473600) * 10^7, and maps through
// localWall.
TEST(Session, LocalWallAndFiletime) {
  TZ tz("KST-9");  // UTC+9, no daylight saving
  // 2024-03-01 00:00:00 UTC is 09:00 local; the wall reading is stored as if it were UTC.
  EXPECT_EQ(localWall(1709251200), 1709251200 + 9 * 3600);
  EXPECT_EQ(localWall(0), 0);
  EXPECT_EQ(localWall(315532800 - 9 * 3600 - 1), 0);  // 1979-12-31 23:59:59 local
  EXPECT_EQ(localWall(315532800 - 9 * 3600), 315532800);  // 1980-01-01 00:00 local
  EXPECT_EQ(localWall(4133980800), 0);                     // 2101-01-01 UTC
  EXPECT_EQ(filetime(0), 0);
  // This is 11644473600 * 10^7 - 1, one tick before the Unix epoch, and it gives 0.
  EXPECT_EQ(filetime(116444735999999999ULL), 0);
  // 2024-03-01 00:00:00 UTC as a Windows file time.
  EXPECT_EQ(filetime((1709251200ULL + 11644473600ULL) * 10000000ULL), 1709251200 + 9 * 3600);
  EXPECT_EQ(filetime(~0ULL), 0);
}

// The localized-resource reference expands to 7 names; the UTF-16LE copy after the FF FE mark
// widens each byte with a zero high byte and must give the same list.
TEST(Session, DesktopIniAliases) {
  const std::string ini = "[.ShellClassInfo]\r\nLocalizedResourceName=@%SystemRoot%\\system32\\shell32.dll,-21769\r\n";
  auto names = parseDesktopIniAliases(std::vector<uint8_t>(ini.begin(), ini.end()));
  EXPECT_EQ(names.size(), 7u);

  // UTF-16 with a byte-order mark decodes the same way.
  std::vector<uint8_t> u16 = {0xFF, 0xFE};
  for (char c : ini) u16.push_back(uint8_t(c)), u16.push_back(0);
  EXPECT_EQ(parseDesktopIniAliases(u16), names);

  auto alias = [](const std::string& v) {
    std::string t = "[x]\nLocalizedResourceName=" + v + "\n";
    return parseDesktopIniAliases(std::vector<uint8_t>(t.begin(), t.end()));
  };
  EXPECT_EQ(alias("My Stuff"), std::vector<std::string>{"My Stuff"});
  // A plain value with ':' or a backslash is not taken as a name, and an unknown resource number
  // yields nothing.
  EXPECT_TRUE(alias("C:stuff").empty());
  EXPECT_TRUE(alias("a\\b").empty());
  EXPECT_TRUE(alias("@shell32.dll,-99999").empty());

  // Through add: resident contents register aliases on the file's folder, minus its own name.
  auto s = NewSession(nullptr);
  // The list for the folder loses the one name equal to the folder's own, leaving 6 of the 7.
  auto f = file("Desktop.ini", false, "\\Users\\user\\Desktop");
  f->Res.assign(ini.begin(), ini.end());
  f->Size = int64_t(ini.size());
  s->add(f);
  auto& a = s->dirAlias["\\Users\\user\\Desktop"];
  EXPECT_EQ(a, (std::vector<std::string>{"바탕화면", "デスクトップ", "桌面", "Escritorio", "Bureau", "Рабочий стол"}));

  // Too large, quality 1 or compressed: ignored.
  for (int variant = 0; variant < 3; ++variant) {
    auto t = NewSession(nullptr);
    auto g = file("desktop.ini", false, "\\Users\\user\\Documents");
    std::string docs = "LocalizedResourceName=@shell32.dll,-21770\n";
    g->Res.assign(docs.begin(), docs.end());
    g->Size = variant == 0 ? 5000 : int64_t(docs.size());
    if (variant == 1) g->Q = 1;
    if (variant == 2) g->Comp = 65536;
    t->add(g);
    EXPECT_TRUE(t->dirAlias.empty()) << variant;
  }
}

// The non-resident content is read through Runs in run order: 10 bytes at 4096, then the rest from
// 1024. The second extent lies earlier on the image, so reading in disk order would scramble the
// text.
TEST(Session, DesktopIniReadFromDisk) {
  const std::string ini = "LocalizedResourceName=@shell32.dll,-21798\r\n";
  std::vector<uint8_t> img(8192, 0);
  std::copy(ini.begin(), ini.begin() + 10, img.begin() + 4096);     // first extent
  std::copy(ini.begin() + 10, ini.end(), img.begin() + 1024);      // second extent
  auto s = NewSession(kvtest::memDisk(img));
  auto f = file("desktop.ini", false, "\\Users\\u\\Downloads");
  f->Size = int64_t(ini.size());
  f->Runs = {{4096, 10}, {1024, 512}};
  s->add(f);
  EXPECT_EQ(s->dirAlias["\\Users\\u\\Downloads"].front(), "다운로드");
}

// waitIfPaused returns false at once when not paused; paused, it blocks until RequestStop, then
// returns true, and stopping also clears Paused.
TEST(Session, PauseAndStop) {
  auto s = NewSession(nullptr);
  EXPECT_FALSE(s->waitIfPaused());
  s->SetPaused(true);
  EXPECT_TRUE(s->Prog().Paused);
  std::atomic<bool> returned{false}, result{false};
  std::thread w([&] {
    result = s->waitIfPaused();
    returned = true;
  });
  // The 50 ms sleep gives the worker time to reach the wait, so a return before the stop would
  // show.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  s->RequestStop();
  w.join();
  EXPECT_TRUE(result.load());
  auto p = s->Prog();
  EXPECT_TRUE(p.Stopped);
  EXPECT_FALSE(p.Paused);
}

// Each line starts with "HH:MM:SS " (9 bytes, colons at 2 and 5, a space at 8); %v formats an
// engErr by its message.
TEST(Session, LogLinesCarryTimeOfDay) {
  auto s = NewSession(nullptr);
  s->logf("%s 빠른 스캔 실패: %v", "NTFS", engErr("x"));
  ASSERT_EQ(s->Log.size(), 1u);
  const auto& l = s->Log[0];
  ASSERT_GT(l.size(), 9u);
  EXPECT_EQ(l[2], ':');
  EXPECT_EQ(l[5], ':');
  EXPECT_EQ(l[8], ' ');
  EXPECT_EQ(l.substr(9), "NTFS 빠른 스캔 실패: x");
}

// The segment must match "$Recycle.Bin" as a whole component, ignoring case; "$Recycle.Bin2" and a
// name without the dollar sign do not count.
TEST(Session, RecycleSegment) {
  struct {
    const char* p;
    bool want;
  } cases[] = {{"$Recycle.Bin", true},           {"\\$RECYCLE.BIN", true},       {"\\$Recycle.Bin\\S-1-5", true},
               {"\\x\\$recycle.bin", true},       {"\\$Recycle.Bin2", false},     {"\\Users\\recycle.bin", false},
               {"$Recycle.Bin\\S-1", false}};
  for (auto& c : cases) EXPECT_EQ(hasRecycleSegment(c.p), c.want) << c.p;
}
