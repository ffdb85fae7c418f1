// Phone backups end to end over a synthetic backup folder (tests/fixtures/make_backup.sh):
// discovery, opening, the five record readers, the page's bindings and routes, and the export
// through the command line, whose CSVs and vCard are read back by Python's csv module and the
// strict vobject parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/backup_bindings.h"
#include "engine/backup/backup.h"
#include "engine/i18n/i18n.h"
#include "test_util.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The folder name of the fixture's one complete, readable backup: it is the directory under root()
// and also the ID that discovery, the summary and the command-line listing are expected to report.
const char* kFull = "00008030-000A1B2C3D4E5F60";

std::string root() {
  // The function-local static builds the fixture once per test process. An empty result means the
  // build failed and is returned unchanged, so SetUp's check on root().empty() stops each test
  // instead of letting it run against a bare "/root".
  static std::string d = kvtest::buildFixture("make_backup.sh");
  return d.empty() ? d : d + "/root";
}

std::string full() { return root() + "/" + kFull; }

// The bindings keep the open backup and the thumbnail maker in process-wide state. TearDown clears
// both so that each test starts with no backup open and no image decoder, whatever order the tests
// run in.
class Backup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Record times are shown in local time; the expectations are written for UTC.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Each test starts in Korean, so the Korean message strings can be compared directly; tests
    // that switch to English rely on TearDown to switch back.
    kv::SetLang("ko");
    // An assertion in SetUp ends the test before its body runs, so a failed fixture build shows as
    // one clear failure per test rather than as confusing path errors.
    ASSERT_FALSE(root().empty());
  }
  void TearDown() override {
    kv::SetLang("ko");
    // With no session set, the binding calls at the start of
    // BindingsListPreviewAndServeTheOpenBackup see "no backup open".
    kv::setOpenBackup(nullptr);
    kv::setBackupThumbMaker(nullptr);
  }
};

// Prefers the absolute path and otherwise leaves the lookup to PATH; the vobject module must be
// importable by whichever interpreter is found.
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

}  // namespace

TEST_F(Backup, DiscoveryListsEachBackupOnceNewestFirst) {
  // The root and one of its backups again: the backup is listed once.
  auto list = kv::DiscoverITunesBackups({root(), " " + full() + " ", "", root() + "/notabackup"});
  std::vector<std::string> ids;
  for (auto& d : list)
    if (d.Dir.rfind(root(), 0) == 0) ids.push_back(d.ID);
  // kFull appears once, although it was passed both through the root and on its own with
  // surrounding spaces; the blank entry and the non-backup folder add nothing.
  EXPECT_EQ(ids, (std::vector<std::string>{kFull, "ENCRYPTED1", "nodb", "onlydb"}));
  // list[0] is taken as the full backup because the list is newest first.
  auto& d = list[0];
  EXPECT_EQ(d.DeviceName, "홍길동의 iPhone");
  EXPECT_EQ(d.ProductType, "iPhone14,2");
  EXPECT_EQ(d.ProductName, "iPhone 13 Pro");
  EXPECT_EQ(d.IOSVersion, "17.1");
  EXPECT_EQ(d.Serial, "F2LXQ0ABCD12");
  EXPECT_EQ(d.LastBackup, "2024-05-01 10:20");
  EXPECT_FALSE(d.Encrypted);
  EXPECT_TRUE(d.HasManifestDB);
  kv::BackupDevice only, enc;
  // A folder with Manifest.db is accepted even without device details. DeviceName then is the
  // folder's own name and LastBackup stays empty.
  ASSERT_TRUE(kv::inspectBackupDir(root() + "/onlydb", only));
  EXPECT_EQ(only.DeviceName, "onlydb");
  EXPECT_EQ(only.LastBackup, "");
  EXPECT_TRUE(only.HasManifestDB);
  ASSERT_TRUE(kv::inspectBackupDir(root() + "/ENCRYPTED1", enc));
  EXPECT_TRUE(enc.Encrypted);
  // `only` is reused here, and its contents after a false return are not checked.
  EXPECT_FALSE(kv::inspectBackupDir(root() + "/notabackup", only));

  // The page's binding gives the same list with the exact keys.
  json j = kv::itunesDiscover(json::array({full()}));
  bool found = false;
  for (auto& x : j)
    if (x["id"] == kFull) {
      found = true;
      EXPECT_EQ(x["hasManifestDb"], true);
      EXPECT_EQ(x["iosVersion"], "17.1");
      EXPECT_EQ(x["dir"], full());
    }
  EXPECT_TRUE(found);
}

TEST_F(Backup, OpeningRefusesWhatItCannotRead) {
  struct openCase {
    std::string dir, msg;
  };
  const openCase table[] = {
      {root() + "/ENCRYPTED1", "암호화된 iTunes 백업입니다. 암호화되지 않은 백업만 추출할 수 있습니다"},
      {root() + "/nodb", "Manifest.db 파일이 없습니다 (iOS 10 이상 iTunes 로컬 백업 지원)"},
      {root() + "/notabackup", "유효한 iTunes 백업 폴더가 아닙니다 (Info.plist / Manifest.db 없음)"},
      {root() + "/missing", "유효한 iTunes 백업 폴더가 아닙니다 (Info.plist / Manifest.db 없음)"},
  };
  json sum;
  // The full backup is opened first so that the summary check after the loop can show that a
  // failed itunesOpen leaves the earlier session in place.
  ASSERT_FALSE(kv::itunesOpen(full(), sum));
  for (auto& c : table) {
    kv::BackupSession s;
    EXPECT_EQ(kv::OpenITunesBackup(c.dir, s).Error(), c.msg);
    // The session-level opener and the page binding return the same message for each refusal.
    EXPECT_EQ(kv::itunesOpen(c.dir, sum).Error(), c.msg);
  }
  // The backup opened before stays open.
  EXPECT_EQ(kv::itunesSummary()["device"]["id"], kFull);
  kv::SetLang("en");
  kv::BackupSession s;
  // The Korean text serves as the message key: in English the error equals its translation through
  // LIn, so the test hard-codes no English wording.
  EXPECT_EQ(kv::OpenITunesBackup(root() + "/ENCRYPTED1", s).Error(),
            kv::LIn("en", "암호화된 iTunes 백업입니다. 암호화되지 않은 백업만 추출할 수 있습니다"));
}

TEST_F(Backup, FilesAreListedByCategoryWithoutTheDatabases) {
  kv::BackupSession s;
  ASSERT_FALSE(kv::OpenITunesBackup(full(), s));
  std::vector<std::string> got;
  for (auto& f : s.Files) got.push_back(f.Cat + " " + f.Name);
  // Two distinct files share the name IMG_0002.JPG and two share evil.txt, and each is listed
  // separately. The phone's databases are absent because they are read as records, not offered as
  // files.
  EXPECT_EQ(got, (std::vector<std::string>{"photos IMG_0001.HEIC", "photos IMG_0002.JPG", "photos IMG_0002.JPG",
                                            "attachments IMG_5000.jpg", "voicememo 20240501 101010.m4a",
                                            "appfiles readme.txt", "appfiles pic.png", "appfiles evil.txt",
                                            "appfiles evil.txt"}));
  for (size_t i = 0; i < s.Files.size(); ++i) {
    // A file's ID is its position in s.Files; the list and preview bindings and the
    // /backup-file/<id> route address files by this number.
    EXPECT_EQ(s.Files[i].ID, int32_t(i));
    EXPECT_TRUE(kv::fileExists(s.Files[i].DiskPath));
    EXPECT_EQ(s.Files[i].Size, int64_t(fs::file_size(s.Files[i].DiskPath)));
  }
  EXPECT_EQ(s.Files[0].Ext, "heic");
  EXPECT_EQ(s.Files[6].DiskPath, full() + "/" + s.Files[6].FileID);  // kept flat
  // The counts are per entry, not per name: photos is 3 and appfiles 4 because the repeated names
  // are each counted twice.
  auto sum = s.Summary();
  EXPECT_EQ(sum.Counts["photos"], 3);
  EXPECT_EQ(sum.Counts["voicememo"], 1);
  EXPECT_EQ(sum.Counts["attachments"], 1);
  EXPECT_EQ(sum.Counts["appfiles"], 4);

  struct catCase {
    const char *domain, *path, *ext, *cat;
  };
  // Domain and path decide the category together. A DCIM path with a non-image extension falls to
  // appfiles, a jpg elsewhere under Media is still a photo, and a voice memo is recognised by a
  // Recordings or Library/VoiceMemos path, not by a domain name containing "voicememo".
  const catCase table[] = {
      {"CameraRollDomain", "Media/x/IMG_1.HEIC", "heic", "photos"},
      {"AppDomain-a", "Documents/a.png", "png", "appfiles"},
      {"HomeDomain", "Library/SMS/Attachments/0a/b.jpg", "jpg", "attachments"},
      {"MediaDomain", "Recordings/a.m4a", "m4a", "voicememo"},
      {"MediaDomain", "Media/DCIM/100APPLE/a.txt", "txt", "appfiles"},
      {"MediaDomain", "Media/Other/a.jpg", "jpg", "photos"},
      {"AppDomain-voicememo", "a.m4a", "m4a", "appfiles"},
      {"AppDomain-b", "Library/VoiceMemos/a.caf", "caf", "voicememo"},
  };
  for (auto& c : table) EXPECT_EQ(kv::classifyBackupFile(c.domain, c.path, c.ext), c.cat) << c.domain << " " << c.path;
}

TEST_F(Backup, RecordsAreReadFromThePhonesDatabases) {
  kv::BackupSession s;
  ASSERT_FALSE(kv::OpenITunesBackup(full(), s));

  // Messages: newest first; sms.db has no row in Manifest.db and is found by its fixed id.
  ASSERT_EQ(s.Messages.size(), 5u);
  auto& m = s.Messages;
  EXPECT_EQ(m[0].Text, "");  // an attachment without text
  EXPECT_EQ(m[0].Chat, "가족");
  EXPECT_EQ(m[0].Sender, "friend@example.com");
  EXPECT_EQ(m[0].Date, "2024-04-03 08:00:00");
  // A worked check of the UTC date: 2024-04-03 is 93 days after 2024-01-01 (1704067200), giving
  // 1712102400, and 8 hours more gives 1712131200.
  EXPECT_EQ(m[0].DateUnix, 1712131200);
  // Messages sent by the phone's owner carry the fixed Korean sender label instead of an address.
  EXPECT_EQ(m[2].Sender, "나 (발신)");
  EXPECT_TRUE(m[2].FromMe);
  EXPECT_EQ(m[2].Chat, "가족");
  EXPECT_EQ(m[3].Chat, "+821012345678");
  EXPECT_EQ(m[3].Service, "SMS");
  EXPECT_EQ(m[4].Sender, "상대방");
  // A message with no chat keeps an empty Chat rather than falling back to its sender.
  EXPECT_EQ(m[4].Chat, "");
  EXPECT_EQ(m[4].Date, "2020-01-01 00:00:00");  // stored in seconds

  ASSERT_EQ(s.Contacts.size(), 3u);
  auto& c = s.Contacts;
  EXPECT_EQ(c[0].Name, "홍 길동");
  EXPECT_EQ(c[0].Org, "활빈당");
  EXPECT_EQ(c[0].Phones, (std::vector<std::string>{"010-1234-5678", "+82 2 123 4567"}));
  EXPECT_EQ(c[0].Emails, (std::vector<std::string>{"hong@example.com", "gildong@example.org"}));
  EXPECT_EQ(c[1].Name, "Acme, Inc.");
  EXPECT_EQ(c[1].Phones, (std::vector<std::string>{"1588-0000"}));
  EXPECT_EQ(c[2].Name, "Lee B. Ann");

  // Notes: the current store, then the old one. Folders (named by the entity table, or rows
  // holding only a folder title) and empty rows are not notes; the old store's copy of a
  // carried-over note goes.
  std::vector<std::string> titles, bodies;
  for (auto& n : s.Notes) titles.push_back(n.Title), bodies.push_back(n.Body);
  // The current store's notes come first and the old store's follow; folders, empty rows and the
  // old copy of the carried-over note are left out.
  EXPECT_EQ(titles, (std::vector<std::string>{"장보기 목록", "Plain note", "No body", "Old note"}));
  EXPECT_EQ(bodies[0], "장보기 목록\n우유\n계란 two dozen");  // gzip-compressed, text among binary
  EXPECT_EQ(bodies[1], "plain body not compressed");
  EXPECT_EQ(bodies[2], "snippet only body");
  EXPECT_EQ(bodies[3], "Old note body\nsecond line & more\nthird <tag> 한글\n\nend");  // HTML read as text
  EXPECT_EQ(s.Notes[0].Date, "2024-03-02 12:30");
  // This note has no modification date, so its creation date is shown.
  EXPECT_EQ(s.Notes[1].Date, "2024-03-05 08:00");  // no modification date: created
  EXPECT_EQ(s.Notes[3].Snippet, "Old note body");
  EXPECT_EQ(s.Notes[3].Date, "2015-06-01 07:45");

  ASSERT_EQ(s.Calls.size(), 3u);
  EXPECT_EQ(s.Calls[0].Direction, "부재중");
  EXPECT_FALSE(s.Calls[0].Answered);
  EXPECT_EQ(s.Calls[1].Direction, "수신");
  // The address column holds a blob, and the reader still returns it as text.
  EXPECT_EQ(s.Calls[1].Address, "+82212345678");  // stored as a blob
  EXPECT_EQ(s.Calls[2].Direction, "발신");
  EXPECT_EQ(s.Calls[2].Duration, 12);
  EXPECT_EQ(s.Calls[2].Date, "2024-04-10 09:00:00");

  // The same instant is given in seconds, ×1000 and ×10^9. All three, as integers and as doubles,
  // must come back as the same second count, so the conversion chooses the scale from the value's
  // size.
  for (int64_t v : {int64_t(700000000), int64_t(700000000000), int64_t(700000000000000000)}) {
    kv::BTime t = kv::appleTimestampToTime(v);
    EXPECT_EQ(t.sec, 700000000 + kv::kAppleEpoch) << v;
    EXPECT_EQ(kv::appleTimestampToTime(double(v)).sec, t.sec) << v;
  }
  // Zero is taken as "no time" and leaves the result unset instead of giving the epoch itself.
  EXPECT_FALSE(kv::appleTimestampToTime(int64_t(0)).set);
}

// The old store keeps note bodies as HTML; the current store is read as text.
TEST_F(Backup, OldNoteMarkupReadsAsTextAndCarriedOverNotesShowOnce) {
  struct htmlCase {
    const char *in, *want;
  } cases[] = {
      {"<div>a</div><div>b</div>", "a\nb"},
      {"<p>one</p>\n\n<p>two</p>", "one\ntwo"},
      {"line<br/>next<BR>last", "line\nnext\nlast"},
      {"x &lt; y &amp;&amp; z &quot;q&quot; &#39;s&#x27;", "x < y && z \"q\" 's'"},
      {"a < b and c > d", "a < b and c > d"},
      {"&bogus; &#0; &#x110000; &", "&bogus; &#0; &#x110000; &"},
      {"unterminated <div", "unterminated <div"},
      {"<style>div{color:red}</style><script>x()</script>shown", "shown"},
      {"  spaced\n  out  ", "spaced out"},
  };
  for (auto& c : cases) EXPECT_EQ(kv::noteHTMLToText(c.in), c.want) << c.in;

  auto note = [](const char* title, const char* body, const char* date) {
    kv::BackupNote n;
    n.Title = title, n.Body = body, n.Date = date;
    return n;
  };
  // A later note is dropped when its title and date equal an earlier note's, or when its body,
  // with spaces collapsed, equals the earlier body without its title line. The first note is kept,
  // the order is kept, and empty notes never count as repeats.
  std::vector<kv::BackupNote> notes = {
      note("Trip", "Trip\nPack bags", "2020-01-01 10:00"),
      note("Other", "Other text", "2020-01-01 10:00"),
      note("Trip", "Pack  bags", "2016-05-05 05:05"),       // the old copy: same text without the title line
      note("Other", "edited later", "2020-01-01 10:00"),    // same title and time
      note("", "", ""), note("", "", ""),                   // empty notes are all kept
      note("Trip", "Something else", "2021-01-01 00:00"),   // another note of the same name
  };
  kv::dropRepeatedNotes(notes);
  std::vector<std::string> got;
  for (auto& n : notes) got.push_back(n.Title + "|" + n.Body);
  EXPECT_EQ(got, (std::vector<std::string>{"Trip|Trip\nPack bags", "Other|Other text", "|", "|", "Trip|Something else"}));
}

TEST_F(Backup, BindingsListPreviewAndServeTheOpenBackup) {
  // Before any itunesOpen, each binding reports an empty state: a zero total, a "no backup open"
  // error and a null summary.
  EXPECT_EQ(kv::itunesFiles("all", "", 0, 300)["total"], 0);
  json pv;
  EXPECT_EQ(kv::itunesPreviewFile(0, "tok", pv).Error(), "열린 iTunes 백업이 없습니다");
  EXPECT_TRUE(kv::itunesSummary().is_null());
  json sum;
  ASSERT_FALSE(kv::itunesOpen(full(), sum));
  EXPECT_EQ(sum["counts"]["messages"], 5);
  EXPECT_EQ(sum["counts"]["photos"], 3);
  EXPECT_EQ(sum["device"]["deviceName"], "홍길동의 iPhone");

  // The search text is trimmed and matched against the path, so all three photos under DCIM match;
  // rows expose relPath but never the DiskPath on disk.
  json ph = kv::itunesFiles("photos", " DCIM ", 0, 300);
  EXPECT_EQ(ph["total"], 3);
  EXPECT_EQ(ph["rows"].size(), 3u);
  EXPECT_FALSE(ph["rows"][0].contains("DiskPath"));
  EXPECT_EQ(ph["rows"][0]["relPath"], "Media/DCIM/100APPLE/IMG_0001.HEIC");
  // An empty category means all files. Offset 7 with limit 5 over nine files leaves only positions
  // 7 and 8.
  json win = kv::itunesFiles("", "", 7, 5);
  EXPECT_EQ(win["total"], 9);
  ASSERT_EQ(win["rows"].size(), 2u);
  EXPECT_EQ(win["rows"][1]["id"], 8);
  EXPECT_EQ(kv::itunesFiles("all", "", 50, 5)["rows"].size(), 0u);
  // All 9 rows come back because the default limit of 200 is larger than the file count.
  EXPECT_EQ(kv::itunesFiles("all", "", -3, 0)["rows"].size(), 9u);  // offset 0, limit 200
  // The searches match the chat name, part of an email, digits of a phone number and note text
  // regardless of case ("DOZEN" finds "two dozen").
  EXPECT_EQ(kv::itunesMessages("가족", 0, 300)["total"], 3);
  EXPECT_EQ(kv::itunesContacts("gildong@", 0, 300)["rows"][0]["name"], "홍 길동");
  EXPECT_EQ(kv::itunesContacts("1234", 0, 300)["total"], 1);
  EXPECT_EQ(kv::itunesNotes("DOZEN", 0, 300)["total"], 1);
  kv::SetLang("en");
  json calls = kv::itunesCalls("", 0, 300);
  EXPECT_EQ(calls["rows"][0]["direction"], "Missed");
  // Labels such as call direction and the owner's sender label are translated when the binding is
  // called, not stored in the session.
  EXPECT_EQ(kv::itunesMessages("", 0, 300)["rows"][2]["sender"], kv::LIn("en", "나 (발신)"));
  kv::SetLang("ko");

  // File 5 is readme.txt: a text file previews as its contents, and the info map is keyed by the
  // Korean label.
  ASSERT_FALSE(kv::itunesPreviewFile(5, "tok", pv));
  EXPECT_EQ(pv["kind"], "text");
  EXPECT_EQ(pv["text"], "첫 줄\nsecond line\n");
  EXPECT_EQ(pv["headOK"], -1);
  EXPECT_EQ(pv["info"]["경로"], "Documents/readme.txt");
  ASSERT_FALSE(kv::itunesPreviewFile(1, "tok", pv));
  EXPECT_EQ(pv["kind"], "img");
  // The URL carries the token the route checks later; the hex dump starts at offset 0 with the
  // file's first bytes.
  EXPECT_EQ(pv["url"], "/backup-file/1?t=tok");
  EXPECT_EQ(pv["hex"].get<std::string>().rfind("00000000  FF D8 FF E0 ", 0), 0u);
  // HEIC has no content type here, so the preview offers no URL and no kind.
  ASSERT_FALSE(kv::itunesPreviewFile(0, "tok", pv));  // heic: no content type
  EXPECT_EQ(pv["kind"], "none");
  EXPECT_EQ(pv["url"], "");
  // ID 9 is one past the last file (0..8).
  EXPECT_EQ(kv::itunesPreviewFile(9, "tok", pv).Error(), "파일 없음");

  struct routeCase {
    std::string path, token;
    int status;
  };
  // A wrong token gives 403 even for an existing file; an out-of-range, non-numeric or missing ID
  // gives 404. Every response, including 200, carries no-store.
  for (auto& c : std::vector<routeCase>{{"/backup-file/1", "bad", 403},
                                        {"/backup-file/9", "tok", 404},
                                        {"/backup-file/x1", "tok", 404},
                                        {"/backup-file/", "tok", 404},
                                        {"/backup-file/1", "tok", 200}}) {
    auto r = kv::backupFileRoute(c.path, c.token, "tok");
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.cacheControl, "no-store");
  }
  auto r = kv::backupFileRoute("/backup-file/1", "tok", "tok");
  EXPECT_EQ(r.contentType, "image/jpeg");
  EXPECT_EQ(r.fileName, "IMG_0002.JPG");
  EXPECT_TRUE(kv::fileExists(r.filePath));

  // Thumbnails: without an image decoder 415; with one, built once and then served from the cache.
  EXPECT_EQ(kv::backupThumbRoute("/backup-thumb/1", "tok", "tok").status, 415);
  // The bad token is refused with 403 before the missing decoder would give 415, so the token is
  // checked first.
  EXPECT_EQ(kv::backupThumbRoute("/backup-thumb/1", "nope", "tok").status, 403);
  int built = 0;
  kv::setBackupThumbMaker([&](const std::string&, std::string& jpeg) {
    ++built;
    jpeg = "JPEG";
    return true;
  });
  for (int i = 0; i < 2; ++i) {
    auto t = kv::backupThumbRoute("/backup-thumb/1", "tok", "tok");
    EXPECT_EQ(t.status, 200);
    EXPECT_EQ(t.body, "JPEG");
    EXPECT_EQ(t.contentType, "image/jpeg");
  }
  // Two requests ran the maker once, so the second reply came from the cache.
  EXPECT_EQ(built, 1);
  // Opening again discards cached thumbnails, so the maker runs a second time.
  ASSERT_FALSE(kv::itunesOpen(full(), sum));  // reopening empties the cache
  kv::backupThumbRoute("/backup-thumb/1", "tok", "tok");
  EXPECT_EQ(built, 2);

  json res;
  // The folder is trimmed before the check, so a name made only of spaces counts as no folder.
  EXPECT_EQ(kv::itunesExport("  ", json{{"exportCalls", true}}, res).Error(), "저장할 폴더를 선택해 주세요");
  EXPECT_EQ(kv::itunesExport("/tmp", json::object(), res).Error(), "내보낼 항목을 선택해 주세요");
  // Only contacts asked for, from a backup without any: the folder is made, no list is written.
  kv::BackupSession empty;
  empty.Device.DeviceName = "x";
  kv::BackupExportResult er;
  std::string dest = kvtest::scratchDir("backup-empty-export");
  ASSERT_FALSE(empty.Export(dest, kv::BackupExportOpts{{}, false, true, false, false}, er));
  EXPECT_EQ(er.CSVs, 0);
  EXPECT_TRUE(fs::is_directory(er.Dest));
  EXPECT_TRUE(fs::is_empty(er.Dest));
}

// The export through the command line: files in their category and folder layout, never outside
// the export folder, and lists that Python's csv module and the strict vCard parser accept.
TEST_F(Backup, ExportWritesFilesCSVsAndAVCard) {
  std::string dest = kvtest::scratchDir("backup-export");
  auto r = kvtest::runCLI("backup export '" + full() + "' --out '" + dest + "' --lang ko");
  ASSERT_EQ(r.status, 0) << r.err;
  json res = json::parse(r.out);
  // Nine files and four CSVs (messages, contacts, notes, calls); the vCard is not counted among
  // the CSVs.
  EXPECT_EQ(res["filesOk"], 9);
  EXPECT_EQ(res["filesFail"], 0);
  EXPECT_EQ(res["csvs"], 4);
  std::string ex = res["dest"];
  // Each export makes its own subfolder inside --out, named after the device.
  EXPECT_EQ(fs::path(ex).parent_path(), fs::path(dest));
  EXPECT_EQ(fs::path(ex).filename().string().rfind("iTunes_홍길동의 iPhone_", 0), 0u) << ex;
  std::vector<std::string> files;
  // Walking all of dest but listing paths relative to ex means any file written outside the export
  // folder would show up with "../" and fail the comparison below.
  for (auto& e : fs::recursive_directory_iterator(dest))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), ex).string());
  std::sort(files.begin(), files.end());
  // The second IMG_0002.JPG gets " (2)" instead of overwriting the first, and the two evil.txt
  // files land in separate folders under appfiles.
  EXPECT_EQ(files, (std::vector<std::string>{"appfiles/Documents/pic.png", "appfiles/Documents/readme.txt",
                                             "appfiles/etc/evil.txt", "appfiles/win/evil.txt",
                                             "attachments/Library/SMS/Attachments/ab/01/IMG_5000.jpg",
                                             "photos/Media/DCIM/100APPLE/IMG_0001.HEIC",
                                             "photos/Media/DCIM/100APPLE/IMG_0002 (2).JPG",
                                             "photos/Media/DCIM/100APPLE/IMG_0002.JPG",
                                             "voicememo/Recordings/20240501 101010.m4a", "메모.csv", "메시지_내역.csv",
                                             "연락처.csv", "연락처.vcf", "통화기록.csv"}));

  std::string log;
  // The script checks for a UTF-8 BOM, LF-only CSV rows and a fixed column count per file, and
  // that the vCard has CRLF lines and no BOM. A multi-line contact note survives in the CSV but
  // becomes one line in the vCard. stderr goes into log so an assertion failure is shown.
  int rc = kvtest::sh("cd '" + ex + "' && " + python() + R"PY( - <<'PY' 2>&1
import csv, sys, vobject
def rows(name, cols):
    raw = open(name, "rb").read()
    assert raw.startswith(b"\xef\xbb\xbf"), name
    assert b"\r\n" not in raw, name
    r = list(csv.reader(open(name, encoding="utf-8-sig", newline="")))
    assert all(len(x) == cols for x in r), (name, r)
    return r
m = rows("메시지_내역.csv", 6)
assert m[0] == ["일시", "대화방", "보낸사람", "구분", "서비스", "내용"], m[0]
assert len(m) == 6 and m[2][5] == '좋아요 "quoted", comma' and m[3][2] == "나 (발신)" and m[3][3] == "발신", m
c = rows("연락처.csv", 5)
assert c[1] == ["홍 길동", "활빈당", "010-1234-5678; +82 2 123 4567", "hong@example.com; gildong@example.org", "첫째 줄\n둘째 줄"], c[1]
assert len(rows("메모.csv", 3)) == 5
k = rows("통화기록.csv", 5)
assert k[1][1] == "부재중" and k[3][4] == "12", k
cards = list(vobject.readComponents(open("연락처.vcf", encoding="utf-8", newline="").read(), validate=True))
assert len(cards) == 3, cards
hong = cards[0]
assert hong.fn.value == "홍 길동"
assert [t.value for t in hong.contents["tel"]] == ["010-1234-5678", "+82 2 123 4567"]
assert [e.value for e in hong.contents["email"]] == ["hong@example.com", "gildong@example.org"]
assert hong.note.value == "첫째 줄 둘째 줄"
# Commas are escaped, so the name and organisation come back whole.
assert cards[1].fn.value == "Acme, Inc." and cards[1].org.value == ["Acme, Inc."], (cards[1].fn.value, cards[1].org.value)
assert cards[1].org and [t.value for t in cards[1].contents["tel"]] == ["1588-0000"] and "email" not in cards[1].contents
raw = open("연락처.vcf", "rb").read()
assert not raw.startswith(b"\xef\xbb\xbf") and raw.count(b"BEGIN:VCARD\r\nVERSION:3.0\r\n") == 3
PY
)PY",
                      &log);
  EXPECT_EQ(rc, 0) << log;

  // Only the call list and no files; a second export gets a folder of its own.
  auto r2 = kvtest::runCLI("backup export '" + full() + "' --out '" + dest +
                           "' --files none --no-messages --no-contacts --no-notes --lang en");
  ASSERT_EQ(r2.status, 0) << r2.err;
  json res2 = json::parse(r2.out);
  EXPECT_EQ(res2["csvs"], 1);
  // A second export into the same --out gets a folder of its own instead of reusing the first.
  EXPECT_NE(res2["dest"], res["dest"]);
  // With --lang en the CSV name is the English translation of the Korean file name.
  EXPECT_TRUE(fs::exists(fs::path(res2["dest"].get<std::string>()) / kv::LIn("en", "통화기록.csv")));
  auto r3 = kvtest::runCLI("backup export '" + full() + "' --out '" + dest +
                           "' --files none --no-messages --no-contacts --no-notes --no-calls --lang ko");
  // Turning every list off and exporting no files is refused with status 1 and the same message as
  // the binding.
  EXPECT_EQ(r3.status, 1);
  EXPECT_NE(r3.err.find("내보낼 항목을 선택해 주세요"), std::string::npos) << r3.err;
}

TEST_F(Backup, CommandLineListsAndShows) {
  // --json prints one JSON object per backup per line.
  auto l = kvtest::runCLI("backup list '" + root() + "' --json --lang ko");
  ASSERT_EQ(l.status, 0) << l.err;
  std::vector<std::string> ids;
  std::istringstream in(l.out);
  for (std::string line; std::getline(in, line);) {
    json j = json::parse(line);
    if (j["dir"].get<std::string>().rfind(root(), 0) == 0) ids.push_back(j["id"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{kFull, "ENCRYPTED1", "nodb", "onlydb"}));

  // --search filters every requested list: with 홍, only one contact and one call remain. The first
  // line is the summary, whose counts are not filtered.
  auto s = kvtest::runCLI("backup show '" + full() + "' --files photos --messages --contacts --notes --calls --search 홍 --json --lang en");
  ASSERT_EQ(s.status, 0) << s.err;
  std::istringstream sin(s.out);
  std::string first;
  std::getline(sin, first);
  json sum = json::parse(first);
  EXPECT_EQ(sum["counts"]["appfiles"], 4);
  std::map<std::string, int> per;
  for (std::string line; std::getline(sin, line);) {
    json j = json::parse(line);
    per[j["list"]]++;
    if (j["list"] == "calls") {
      EXPECT_EQ(j["direction"], "Outgoing");
    }
  }
  EXPECT_EQ(per, (std::map<std::string, int>{{"contacts", 1}, {"calls", 1}}));

  auto bad = kvtest::runCLI("backup show '" + root() + "/ENCRYPTED1' --lang ko");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("암호화된 iTunes 백업입니다"), std::string::npos);
  // An unknown file category is a usage error with status 2, not the status 1 of a refused backup.
  EXPECT_EQ(kvtest::runCLI("backup show '" + full() + "' --files pictures").status, 2);
  // Without --json the output is text in the chosen language, so the Korean missed-call label
  // appears.
  auto txt = kvtest::runCLI("backup show '" + full() + "' --calls --lang ko");
  ASSERT_EQ(txt.status, 0);
  EXPECT_NE(txt.out.find("부재중"), std::string::npos);
}
