// Deleted records and the write-ahead log, on databases the real SQLite made and then deleted
// from (tests/fixtures/make_sqlite_deleted.sh): single deletes, a large delete, VACUUM,
// secure_delete, overflow rows, ALTER TABLE ADD COLUMN, and a log with committed rows, deletes,
// an unfinished transaction and a torn last frame. Every case checks the same promises: the
// live rows are what SQLite reads, a recovered record is a deleted row whole (never a live row,
// never a fragment), enough of them come back, and where SQLite wiped them nothing does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <functional>
#include <set>
#include <sstream>

#include "engine/backup/sqlite.h"
#include "engine/base/bytes.h"
#include "engine/base/textcase.h"
#include "engine/i18n/i18n.h"
#include "test_util.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string dir() {
  static std::string d = kvtest::buildFixture("make_sqlite_deleted.sh");
  return d;
}

json readJSON(const std::string& p) {
  std::ifstream f(p);
  return json::parse(f, nullptr, false);
}

json asJSON(const kv::sqlValue& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (std::holds_alternative<std::vector<uint8_t>>(v)) return "<blob>";
  return nullptr;
}

// A row as the key writes it: row id, then one value per declared column.
json rowJSON(const kv::sqliteTableMeta& m, const kv::SQLiteRow& r) {
  json j = json::array({r.RowID});
  for (auto& c : m.cols) j.push_back(asJSON(kv::sqlCol(r, kv::lowerText(c))));
  return j;
}

const char* const kCases[] = {"singles4k", "singles1k", "textfirst", "bulk",     "vacuumed",         "secure",
                              "overflow",  "altered",   "walcopy",   "shell_secure_off", "shell_secure_on"};

class SQLiteDeleted : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::SetLang("ko");
    ASSERT_FALSE(dir().empty());
  }
};

}  // namespace

TEST_F(SQLiteDeleted, RecoveredRowsAreDeletedRowsWholeAndLiveRowsStayLive) {
  for (const char* name : kCases) {
    SCOPED_TRACE(name);
    json key = readJSON(dir() + "/" + name + ".json");
    ASSERT_TRUE(key.is_object());
    kv::SQLiteDB db;
    ASSERT_FALSE(kv::OpenSQLiteFile(dir() + "/" + name + ".db", db));
    EXPECT_FALSE(db.cut);
    const std::string table = key["table"];
    const auto& meta = db.tables.at(kv::lowerText(table));

    std::vector<kv::SQLiteRow> live, del;
    ASSERT_FALSE(db.ReadTable(table, live));
    json got = json::array();
    for (auto& r : live) got.push_back(rowJSON(meta, r));
    EXPECT_EQ(got, key["live"]);

    ASSERT_FALSE(db.RecoverDeleted(table, del));
    const json& deleted = key["deleted"];
    std::set<std::string> never(key["never"].begin(), key["never"].end()), back;
    for (auto& r : del) {
      EXPECT_NE(r.From, kv::rowFrom::Table);
      std::string whole;
      for (auto& v : r.Vals)
        if (auto* s = std::get_if<std::string>(&v); s && deleted.contains(*s)) whole = *s;
      EXPECT_FALSE(whole.empty()) << "not a deleted row: " << rowJSON(meta, r).dump().substr(0, 200) << " from "
                                  << kv::rowFromName(r.From);
      if (whole.empty()) continue;
      EXPECT_TRUE(back.insert(whole).second) << "reported twice: " << whole.substr(0, 60);
      if (r.RowIDKnown) EXPECT_EQ(r.RowID, deleted[whole].get<int64_t>()) << whole.substr(0, 60);
      else EXPECT_EQ(r.Cols.at("_rowid_").index(), 0u);
    }
    EXPECT_GE(back.size(), key["min"].get<size_t>());
    for (auto& r : live)
      for (auto& v : r.Vals) {
        if (auto* s = std::get_if<std::string>(&v)) {
          EXPECT_FALSE(never.count(*s)) << *s;
        }
      }
  }
}

TEST_F(SQLiteDeleted, TheLogIsReadAsSQLiteReadsItAndNothingIsWritten) {
  const std::string db = dir() + "/walcopy.db", wal = db + "-wal";
  struct stat before{}, walBefore{};
  ASSERT_EQ(::stat(db.c_str(), &before), 0);
  ASSERT_EQ(::stat(wal.c_str(), &walBefore), 0);
  const std::string sumDB = kvtest::fileSha(db), sumWal = kvtest::fileSha(wal);

  kv::SQLiteDB d;
  ASSERT_FALSE(kv::OpenSQLiteFile(db, d));
  EXPECT_GT(d.walFrames, 0);
  std::vector<kv::SQLiteRow> rows;
  ASSERT_FALSE(d.ReadTable("message", rows));
  EXPECT_EQ(rows.size(), 70u);  // 60 checkpointed - 10 deleted + 20 only in the log

  EXPECT_EQ(kvtest::fileSha(db), sumDB);
  EXPECT_EQ(kvtest::fileSha(wal), sumWal);
  EXPECT_FALSE(fs::exists(db + "-shm"));
  struct stat after{};
  ASSERT_EQ(::stat(db.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // The log made to fail in each way SQLite checks: the database reads as its file alone (60
  // rows), or up to the last commit before the damage (80: the 20 added, none deleted yet).
  const std::vector<uint8_t> main = kvtest::readFile(db), log = kvtest::readFile(wal);
  ASSERT_GT(log.size(), 32u);
  const size_t frame = 24 + 4096;
  size_t firstCommitEnd = 0;
  for (size_t off = 32; off + frame <= log.size(); off += frame)
    if (kv::be32(log, off + 4) != 0) {
      firstCommitEnd = off + frame;
      break;
    }
  ASSERT_GT(firstCommitEnd, 0u);
  struct damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> hurt;
    size_t rows;
  };
  const damage cases[] = {
      {"whole", [](std::vector<uint8_t>&) {}, 70},
      {"bad magic", [](std::vector<uint8_t>& w) { w[3] ^= 0x10; }, 60},
      {"header checksum", [](std::vector<uint8_t>& w) { w[27] ^= 1; }, 60},
      {"page size other than the file's", [](std::vector<uint8_t>& w) { w[10] = 0x20; }, 60},
      {"first frame's salt", [](std::vector<uint8_t>& w) { w[32 + 8] ^= 1; }, 60},
      {"a byte of the second commit's pages", [&](std::vector<uint8_t>& w) { w[firstCommitEnd + 24 + 100] ^= 1; }, 80},
      {"cut after the first commit", [&](std::vector<uint8_t>& w) { w.resize(firstCommitEnd + 10); }, 80},
      {"header only", [](std::vector<uint8_t>& w) { w.resize(32); }, 60},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> w = log;
    c.hurt(w);
    kv::SQLiteDB x;
    ASSERT_FALSE(kv::ParseSQLite(main, x));
    x.applyWAL(w);
    ASSERT_FALSE(x.ReadTable("message", rows));
    EXPECT_EQ(rows.size(), c.rows);
  }
}

TEST_F(SQLiteDeleted, CutFilesAreToldApart) {
  std::vector<uint8_t> b = kvtest::readFile(dir() + "/singles4k.db");
  kv::SQLiteDB db;
  ASSERT_FALSE(kv::ParseSQLite(b, db));
  EXPECT_FALSE(db.cut);
  for (size_t keep : {b.size() - 4096, b.size() / 2, b.size() - 100}) {
    ASSERT_FALSE(kv::ParseSQLite(std::vector<uint8_t>(b.begin(), b.begin() + keep), db));
    EXPECT_TRUE(db.cut) << keep;
    std::vector<kv::SQLiteRow> rows;
    EXPECT_FALSE(db.RecoverDeleted("message", rows));  // what is there is still read
  }
}

TEST_F(SQLiteDeleted, CommandLine) {
  auto r = kvtest::runCLI("sqlite '" + dir() + "/walcopy.db' --deleted --json");
  ASSERT_EQ(r.status, 0) << r.err;
  json key = readJSON(dir() + "/walcopy.json");
  json live = json::array();
  size_t del = 0;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    json j = json::parse(line);
    std::vector<std::string> keys;
    const auto ordered = nlohmann::ordered_json::parse(line);
    for (auto& [k, v] : ordered.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"table", "rowid", "values", "deleted", "from"}));
    if (j["table"] != "message") continue;
    if (!j["deleted"].get<bool>()) {
      EXPECT_EQ(j["from"], "table");
      json row = json::array({j["rowid"]});
      for (auto& v : j["values"]) row.push_back(v);
      live.push_back(row);
    } else {
      EXPECT_TRUE(key["deleted"].contains(j["values"][1].get<std::string>())) << line;
      EXPECT_TRUE(j["from"] == "wal-old" || j["from"] == "freeblock" || j["from"] == "unallocated" || j["from"] == "freelist");
      ++del;
    }
  }
  EXPECT_EQ(live, key["live"]);
  EXPECT_EQ(del, key["deleted"].size());

  // Rows written before ALTER TABLE ADD COLUMN show the added columns' defaults, and whole
  // numbers in a REAL column show as reals, as SQLite shows them.
  auto d = kvtest::runCLI("sqlite '" + dir() + "/defaults.db' --json");
  ASSERT_EQ(d.status, 0) << d.err;
  json rows = json::array();
  std::istringstream din(d.out);
  for (std::string line; std::getline(din, line);) {
    json j = json::parse(line);
    json row = json::array({j["rowid"]});
    for (auto& v : j["values"]) row.push_back(v);
    rows.push_back(row);
  }
  EXPECT_EQ(rows, readJSON(dir() + "/defaults.json")["live"]);
  EXPECT_TRUE(rows[0][3].is_number_float());

  // Without --deleted only the live rows; the table view names the table and its columns.
  auto plain = kvtest::runCLI("sqlite '" + dir() + "/walcopy.db' --table MESSAGE");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("== message =="), std::string::npos);
  EXPECT_NE(plain.out.find("only in the log 61"), std::string::npos);
  EXPECT_EQ(plain.out.find("uncommitted"), std::string::npos);

  const std::string scratch = kvtest::scratchDir("sqlite-cli");
  std::vector<uint8_t> b = kvtest::readFile(dir() + "/singles4k.db");
  std::ofstream(scratch + "/cut.db", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size() / 2));
  std::ofstream(scratch + "/text.db") << "just some text, not a database at all, long enough to pass the size test........"
                                         "..............................................";
  struct bad {
    std::string args, msg;
  };
  for (auto& c : std::vector<bad>{{"'" + scratch + "/cut.db'", "SQLite 데이터베이스 파일이 잘려 있습니다"},
                                  {"'" + scratch + "/text.db'", "유효한 SQLite 3 데이터베이스 파일이 아닙니다"},
                                  {"'" + scratch + "/missing.db'", "missing.db"},
                                  {"'" + dir() + "/walcopy.db' --table nosuch", "테이블을 찾을 수 없습니다: nosuch"}}) {
    auto e = kvtest::runCLI("sqlite " + c.args + " --lang ko");
    EXPECT_EQ(e.status, 1) << c.args;
    EXPECT_NE(e.err.find(c.msg), std::string::npos) << e.err;
    EXPECT_TRUE(e.out.empty()) << c.args;
  }
}
