// Deleted messages, contacts, notes and calls of a phone backup (tests/fixtures/
// make_backup_deleted.sh): recovered from the phone's databases and the write-ahead log the
// backup stores under a name of its own, shown only when asked for (engine, page bindings,
// command line) and exported as lists of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/backup_bindings.h"
#include "engine/backup/backup.h"
#include "engine/i18n/i18n.h"
#include "test_util.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The static local runs the fixture script once per test process, and every later call returns the
// same directory. The expectations file and the backup are read from that directory.
std::string fixture() {
  static std::string d = kvtest::buildFixture("make_backup_deleted.sh");
  return d;
}
std::string backupDir() { return fixture() + "/backup"; }

// The file is reopened and parsed on each call. It holds a "live" list and a "deleted" list of
// texts for each of messages, contacts, notes and calls.
json expect() {
  std::ifstream f(fixture() + "/expect.json");
  return json::parse(f);
}

// nlohmann's get throws if the value is not an array of strings, so a malformed expectations file
// fails the test rather than comparing empty lists.
std::vector<std::string> strs(const json& j) { return j.get<std::vector<std::string>>(); }

class BackupDeleted : public ::testing::Test {
 protected:
  // Dates are checked as UTC text and labels such as the call direction as Korean, so both the
  // zone and the language are pinned before each test.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    kv::SetLang("ko");
    ASSERT_FALSE(fixture().empty());
  }
  // One test switches the language to English, and itunesOpen keeps the backup open for the page
  // bindings. Both are reset so neither leaks into the next test.
  void TearDown() override {
    kv::SetLang("ko");
    kv::setOpenBackup(nullptr);
  }
};

// Records are mapped in their stored order, so comparing the resulting vectors also checks order.
// The deleted lists are compared as sets instead.
template <class T, class F>
std::vector<std::string> texts(const std::vector<T>& v, F f) {
  std::vector<std::string> out;
  for (auto& x : v) out.push_back(f(x));
  return out;
}

std::string slurp(const fs::path& p) {
  auto b = kvtest::readFile(p.string());
  return std::string(b.begin(), b.end());
}

}  // namespace

TEST_F(BackupDeleted, DeletedRecordsComeBackOnlyWhenAskedFor) {
  json e = expect();
  auto msgText = [](const kv::BackupMessage& m) { return m.Text; };
  auto name = [](const kv::BackupContact& c) { return c.Name; };
  auto title = [](const kv::BackupNote& n) { return n.Title; };
  auto addr = [](const kv::BackupCall& c) { return c.Address; };

  kv::BackupSession plain;
  // A falsy error means success. Without the third argument, no deleted list is filled.
  ASSERT_FALSE(kv::OpenITunesBackup(backupDir(), plain));
  // The log's committed rows are live, what it deleted is gone, and nothing deleted is listed.
  EXPECT_EQ(texts(plain.Messages, msgText), strs(e["messages"]["live"]));
  EXPECT_EQ(texts(plain.Contacts, name), strs(e["contacts"]["live"]));
  EXPECT_EQ(texts(plain.Notes, title), strs(e["notes"]["live"]));
  EXPECT_EQ(texts(plain.Calls, addr), strs(e["calls"]["live"]));
  EXPECT_TRUE(plain.DelMessages.empty() && plain.DelContacts.empty() && plain.DelNotes.empty() && plain.DelCalls.empty());

  kv::BackupSession s;
  ASSERT_FALSE(kv::OpenITunesBackup(backupDir(), s, true));
  EXPECT_EQ(texts(s.Messages, msgText), strs(e["messages"]["live"]));
  auto asSet = [](std::vector<std::string> v) { return std::set<std::string>(v.begin(), v.end()); };
  EXPECT_EQ(asSet(texts(s.DelMessages, msgText)), asSet(strs(e["messages"]["deleted"])));
  EXPECT_EQ(asSet(texts(s.DelContacts, name)), asSet(strs(e["contacts"]["deleted"])));
  EXPECT_EQ(asSet(texts(s.DelNotes, title)), asSet(strs(e["notes"]["deleted"])));
  EXPECT_EQ(asSet(texts(s.DelCalls, addr)), asSet(strs(e["calls"]["deleted"])));
  for (auto& m : s.DelMessages) {
    EXPECT_TRUE(m.Deleted);
    // Under TZ=UTC the date text begins with YYYY-MM-DD, so its first ten characters are the day.
    EXPECT_EQ(m.Date.substr(0, 10), "2024-04-01");
    if (!m.FromMe) {
      EXPECT_EQ(m.Sender, "+821055550001");  // the live handle still names the sender
    }
  }
  for (auto& m : s.Messages) EXPECT_FALSE(m.Deleted);
  ASSERT_EQ(s.DelCalls.size(), 1u);
  EXPECT_EQ(s.DelCalls[0].Name, "Gone Contact");
  EXPECT_EQ(s.DelCalls[0].Duration, 61);
  EXPECT_EQ(s.DelCalls[0].Direction, "수신");
  // The summary counts what it always counted.
  EXPECT_EQ(s.Summary().Counts.at("messages"), plain.Summary().Counts.at("messages"));
}

TEST_F(BackupDeleted, PageListsShowDeletedRecordsBehindTheFilter) {
  json pre;
  // The opened backup stays bound for the later itunesMessages, itunesContacts, itunesNotes,
  // itunesCalls and itunesExport calls until TearDown clears it.
  ASSERT_FALSE(kv::itunesOpen(backupDir(), pre));
  json live = kv::itunesMessages("", 0, 300);
  EXPECT_EQ(live["total"], 4);
  for (auto& r : live["rows"]) EXPECT_FALSE(r.contains("deleted"));
  json all = kv::itunesMessages("", 0, 300, true);
  // Four live messages plus three deleted ones give seven. Only rows that carry the key add to the
  // count of deleted rows.
  EXPECT_EQ(all["total"], 7);
  int del = 0;
  for (auto& r : all["rows"]) del += r["deleted"].get<bool>();
  EXPECT_EQ(del, 3);
  // "비밀" matches only one deleted message that was sent by the owner, so the same query without
  // the flag finds nothing.
  json hit = kv::itunesMessages("비밀", 0, 300, true);
  ASSERT_EQ(hit["total"], 1);
  EXPECT_TRUE(hit["rows"][0]["deleted"].get<bool>());
  EXPECT_EQ(hit["rows"][0]["sender"], "나 (발신)");
  EXPECT_EQ(kv::itunesMessages("비밀", 0, 300)["total"], 0);
  EXPECT_EQ(kv::itunesContacts("", 0, 300, true)["total"], 2);
  EXPECT_EQ(kv::itunesNotes("deleted", 0, 300, true)["rows"][0]["deleted"], true);
  // The second argument is the row offset: three calls in all, two live and one deleted, starting
  // at 1 leave two rows.
  EXPECT_EQ(kv::itunesCalls("", 1, 300, true)["rows"].size(), 2u);

  // Exported as lists of their own, named after their list, in the interface language.
  kv::SetLang("en");
  const std::string dest = kvtest::scratchDir("backup-deleted-export");
  json res;
  ASSERT_FALSE(kv::itunesExport(dest, json{{"exportMessages", true}, {"exportCalls", true}, {"exportDeleted", true}}, res));
  // The live messages and calls lists each get a deleted counterpart, giving four files.
  EXPECT_EQ(res["csvs"], 4);
  const fs::path out = res["dest"].get<std::string>();
  // The name drops the four characters of ".csv" from the translated messages file name and
  // appends the translated deleted label in parentheses, as in "통화기록 (삭제됨).csv".
  const std::string delMsgs = kv::L("메시지_내역.csv").substr(0, kv::L("메시지_내역.csv").size() - 4) + " (" + kv::L("삭제됨") + ").csv";
  ASSERT_TRUE(fs::exists(out / delMsgs)) << delMsgs;
  std::string csv = slurp(out / delMsgs);
  // Each CSV starts with the three-byte UTF-8 byte order mark.
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u);
  // The header line after the mark must match the live messages file, measured to the first
  // newline of the deleted file.
  EXPECT_EQ(csv.substr(3, csv.find('\n') - 3), slurp(out / kv::L("메시지_내역.csv")).substr(3, csv.find('\n') - 3));
  for (auto& t : strs(expect()["messages"]["deleted"])) EXPECT_NE(csv.find(t), std::string::npos) << t;
  EXPECT_EQ(slurp(out / kv::L("메시지_내역.csv")).find("this message was deleted"), std::string::npos);

  json res2;
  // Without exportDeleted, only the two live lists are written, and the reported directory holds
  // just those two files.
  ASSERT_FALSE(kv::itunesExport(dest, json{{"exportMessages", true}, {"exportCalls", true}}, res2));
  EXPECT_EQ(res2["csvs"], 2);
  size_t files = 0;
  for (auto& f : fs::directory_iterator(res2["dest"].get<std::string>())) files += f.is_regular_file();
  EXPECT_EQ(files, 2u);
}

TEST_F(BackupDeleted, CommandLine) {
  // The first output line is the summary and is skipped. Every other line is parsed as one JSON
  // record, and the lambda returns the pair (records, records having key).
  auto count = [](const std::string& out, const char* key) {
    size_t n = 0, withKey = 0;
    std::istringstream in(out);
    std::string line;
    std::getline(in, line);  // the summary
    for (; std::getline(in, line);) {
      json j = json::parse(line);
      ++n;
      withKey += j.contains(key);
    }
    return std::make_pair(n, withKey);
  };
  auto plain = kvtest::runCLI("backup show '" + backupDir() + "' --messages --calls --json");
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Six records are the four live messages and two live calls, and none of them carries the
  // deleted key.
  EXPECT_EQ(count(plain.out, "deleted"), std::make_pair(size_t(6), size_t(0)));
  auto del = kvtest::runCLI("backup show '" + backupDir() + "' --messages --calls --json --deleted");
  ASSERT_EQ(del.status, 0) << del.err;
  // Ten records are seven messages and three calls, and each one carries the key once deleted
  // records are requested.
  EXPECT_EQ(count(del.out, "deleted"), std::make_pair(size_t(10), size_t(10)));
  auto txt = kvtest::runCLI("backup show '" + backupDir() + "' --messages --deleted --lang ko");
  EXPECT_NE(txt.out.find("this message was deleted by the user\t삭제됨"), std::string::npos) << txt.out;

  const std::string dest = kvtest::scratchDir("backup-deleted-cli");
  auto ex = kvtest::runCLI("backup export '" + backupDir() + "' --out '" + dest + "' --files none --deleted --lang ko");
  ASSERT_EQ(ex.status, 0) << ex.err;
  json r = json::parse(ex.out);
  // Eight lists are consistent with four kinds, each exported both live and deleted.
  EXPECT_EQ(r["csvs"], 8);
  EXPECT_TRUE(fs::exists(fs::path(r["dest"].get<std::string>()) / "통화기록 (삭제됨).csv"));
}
