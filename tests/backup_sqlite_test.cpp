// The SQLite reader against SQLite itself: databases made by the real library (every serial
// type, page sizes 512..65536, reserved bytes, the three text encodings, overflow chains, rows
// from before an ALTER TABLE, odd CREATE TABLE texts, WITHOUT ROWID) and the shared test
// databases, each compared value by value with the answer key SQLite wrote. Then what SQLite
// never writes: damaged headers, loops in the b-tree and in overflow chains, cut files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/backup/sqlite.h"
#include "engine/base/textcase.h"
#include "engine/i18n/i18n.h"
#include "test_util.h"

namespace fs = std::filesystem;
using kv::sqlValue;

namespace {

std::string hexOf(const std::string& s) {
  return kvtest::hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// The value in the answer key's notation, for readable failures.
std::string keyForm(const sqlValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return "n:";
  if (auto* i = std::get_if<int64_t>(&v)) return "i:" + std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) {
    uint64_t u;
    std::memcpy(&u, d, 8);
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(u));
    return std::string("r:") + b;
  }
  if (auto* s = std::get_if<std::string>(&v)) return "t:" + hexOf(*s);
  auto& b = std::get<std::vector<uint8_t>>(v);
  return "b:" + kvtest::hex(b);
}

std::string keyForm(const nlohmann::json& j) {
  auto it = j.begin();
  return it.key() + ":" + (it->is_null() ? "" : it->get<std::string>());
}

nlohmann::json readJSON(const std::string& p) {
  std::ifstream f(p);
  return nlohmann::json::parse(f, nullptr, false);
}

// Every table of db equals the answer key: same rows in row-id order, every column's value.
void matchKey(const kv::SQLiteDB& db, const nlohmann::json& key, const std::string& what) {
  for (auto& [name, t] : key["tables"].items()) {
    SCOPED_TRACE(what + " table " + name);
    std::vector<kv::SQLiteRow> rows;
    ASSERT_FALSE(db.ReadTable(name, rows)) << "table missing from the schema";
    if (t.contains("error")) continue;  // SQLite itself could not read it: not crashing is enough
    if (t["withoutRowid"].get<bool>()) {
      // Such a table is an index b-tree, which the reader does not walk.
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(rows.size(), t["rows"].size());
    const auto& meta = db.tables.at(kv::lowerText(name));
    for (size_t i = 0; i < rows.size(); ++i) {
      auto& want = t["rows"][i];
      EXPECT_EQ(rows[i].RowID, std::stoll(want["_rowid_"]["i"].get<std::string>()));
      for (size_t ci = 0; ci < t["cols"].size(); ++ci) {
        std::string col = t["cols"][ci].get<std::string>();
        auto got = rows[i].Cols.find(kv::lowerText(col));
        ASSERT_NE(got, rows[i].Cols.end()) << col;
        std::string g = keyForm(got->second), w = keyForm(want[col]);
        // Where SQLite's column types change a value on the way out, the file holds something
        // else, and the reader gives what the file holds: a whole number in a REAL column is
        // stored as an integer; a column added later reads as its DEFAULT in SQLite but is
        // absent from older records; a NULL row-id alias declared other than "INTEGER PRIMARY
        // KEY" (say "INTEGER NOT NULL PRIMARY KEY") is not recognised as the alias.
        if (auto* iv = std::get_if<int64_t>(&got->second); iv && w[0] == 'r') {
          auto r = want[col]["r"].get<std::string>();
          uint64_t u = std::stoull(r, nullptr, 16);
          double d;
          std::memcpy(&d, &u, 8);
          if (double(*iv) == d) continue;
        }
        if (ci >= rows[i].Vals.size() && int(ci) != meta.ipkIdx) {
          EXPECT_EQ(g, "n:") << "row " << i << " column " << col;
          continue;
        }
        if (g == "n:" && int(ci) != meta.ipkIdx && w == "i:" + std::to_string(rows[i].RowID)) continue;
        EXPECT_EQ(g, w) << "row " << i << " column " << col;
      }
    }
  }
}

std::string cases() {
  static std::string d = kvtest::buildFixture("make_sqlite_cases.sh");
  return d;
}

std::vector<uint8_t> fileBytes(const std::string& p) { return kvtest::readFile(p); }

class SQLiteReader : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::SetLang("ko");
    ASSERT_FALSE(cases().empty());
  }
  void TearDown() override { kv::SetLang("ko"); }
};

}  // namespace

TEST_F(SQLiteReader, EveryValueEqualsWhatSQLiteReads) {
  int n = 0;
  for (auto& e : fs::directory_iterator(cases())) {
    if (e.path().extension() != ".db") continue;
    SCOPED_TRACE(e.path().filename().string());
    kv::SQLiteDB db;
    ASSERT_FALSE(kv::OpenSQLiteFile(e.path().string(), db));
    auto key = readJSON(fs::path(e.path()).replace_extension(".json").string());
    ASSERT_FALSE(key.is_discarded());
    matchKey(db, key, e.path().filename().string());
    ++n;
  }
  EXPECT_GE(n, 16);
}

TEST_F(SQLiteReader, SharedTestDatabasesMatchTheirKeys) {
  std::string dir = kvtest::sharedTestdata() + "/sqlite";
  if (!fs::exists(dir)) GTEST_SKIP() << "no shared SQLite test data";
  for (auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".sqlite") continue;
    std::string stem = e.path().stem().string();
    SCOPED_TRACE(stem);
    auto key = readJSON(cases() + "/shared/" + stem + ".json");
    ASSERT_FALSE(key.is_discarded());
    kv::SQLiteDB db;
    kv::engErr err = kv::OpenSQLiteFile(e.path().string(), db);
    if (fs::file_size(e.path()) < 100) {
      // SQLite takes an empty file for an empty database; it holds no header to read.
      EXPECT_EQ(err.Error(), "유효한 SQLite 3 데이터베이스 파일이 아닙니다");
      continue;
    }
    if (key.contains("error")) {
      // SQLite refuses it; the reader may refuse it too or read what it can, but must not crash.
      if (!err)
        for (auto& [name, t] : db.tables) {
          std::vector<kv::SQLiteRow> rows;
          db.ReadTable(name, rows);
        }
      continue;
    }
    ASSERT_FALSE(err) << err.Error();
    matchKey(db, key, stem);
  }
}

TEST_F(SQLiteReader, SchemaColumnsAndRowIDAlias) {
  kv::SQLiteDB db;
  ASSERT_FALSE(kv::OpenSQLiteFile(cases() + "/quoting.db", db));
  auto& odd = db.tables.at("odd table");
  EXPECT_EQ(odd.cols, (std::vector<std::string>{"first col", "second", "third", "checksum", "Mixed"}));
  EXPECT_EQ(odd.ipkIdx, -1);
  auto& rid = db.tables.at("rid");
  EXPECT_EQ(rid.ipkIdx, 0);
  std::vector<kv::SQLiteRow> rows;
  ASSERT_FALSE(db.ReadTable("RID", rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::get<int64_t>(rows[1].Cols.at("rowid")), 2);
  EXPECT_EQ(std::get<int64_t>(rows[1].Cols.at("_rowid_")), 2);
  EXPECT_TRUE(db.HasTable("Odd TABLE"));
  EXPECT_FALSE(db.HasTable("iv"));  // indexes and views are not tables
  EXPECT_FALSE(db.HasTable("vw"));
  kv::engErr e = db.ReadTable("Missing", rows);
  EXPECT_EQ(e.Error(), "테이블을 찾을 수 없습니다: Missing");
  kv::SetLang("en");
  EXPECT_EQ(db.ReadTable("Missing", rows).Error(), "Table not found: Missing");

  struct colCase {
    std::string sql;
    std::vector<std::string> cols;
    int ipk;
  };
  const colCase table[] = {
      {"CREATE TABLE t(a INTEGER PRIMARY KEY, b)", {"a", "b"}, 0},
      {"create table t(x, id int primary key)", {"x", "id"}, 1},
      {"CREATE TABLE t(a, b DEFAULT 'a,b', c DECIMAL(10,2), PRIMARY KEY(a))", {"a", "b", "c"}, -1},
      {"CREATE TABLE t(checksum INTEGER, CHECK (checksum > 0), UNIQUE(a, b), constraintx)",
       {"checksum", "constraintx"}, -1},
      {"CREATE TABLE t(-- c, d\n a /* (e, f */, \"q\"\"\" text, [s p], `b`)", {"a", "q", "s p", "b"}, -1},
      {"CREATE TABLE t(\"unclosed)", {"\"unclosed"}, -1},
      {"CREATE TABLE t", {}, -1},
      {"CREATE TABLE t)(", {}, -1},
  };
  for (auto& c : table) {
    int ipk = 7;
    EXPECT_EQ(kv::parseCreateTableCols(c.sql, ipk), c.cols) << c.sql;
    EXPECT_EQ(ipk, c.ipk) << c.sql;
  }
}

TEST_F(SQLiteReader, HeaderFaultsAreRefusedWithTheirMessage) {
  auto base = fileBytes(cases() + "/serials.db");
  ASSERT_GT(base.size(), 100u);
  auto with = [&](size_t off, std::vector<uint8_t> bytes) {
    auto b = base;
    std::copy(bytes.begin(), bytes.end(), b.begin() + off);
    return b;
  };
  struct faultCase {
    std::vector<uint8_t> data;
    std::string msg;
  };
  std::vector<faultCase> table = {
      {std::vector<uint8_t>(base.begin(), base.begin() + 99), "유효한 SQLite 3 데이터베이스 파일이 아닙니다"},
      {with(0, {'s'}), "유효한 SQLite 3 데이터베이스 파일이 아닙니다"},
      {with(16, {0x03, 0xE8}), "지원하지 않는 SQLite 페이지 크기입니다"},
      {with(16, {0x00, 0x80}), "지원하지 않는 SQLite 페이지 크기입니다"},
      {with(16, {0x02, 0x00}), ""},  // 512 bytes: valid, the pages just do not line up any more
      {with(16, {0x00, 0x01}), ""},  // 1 means 65,536
  };
  auto r = with(16, {0x02, 0x00});
  r[20] = 40;
  table.push_back({r, "손상된 SQLite 예약 공간 정보입니다"});
  for (auto& c : table) {
    kv::SQLiteDB db;
    kv::engErr e = kv::ParseSQLite(c.data, db);
    EXPECT_EQ(e.Error(), c.msg);
  }
  kv::SQLiteDB db;
  ASSERT_FALSE(kv::ParseSQLite(with(16, {0x00, 0x01}), db));
  EXPECT_EQ(db.pageSize, 65536);
  EXPECT_TRUE(kv::OpenSQLiteFile(cases() + "/no-such.db", db));
}

// Pointers that loop, in the b-tree and in overflow chains, end the walk instead of hanging it;
// what can be read is still returned.
TEST_F(SQLiteReader, LoopsAndCutFilesYieldWhatCanBeRead) {
  kv::SQLiteDB good;
  ASSERT_FALSE(kv::OpenSQLiteFile(cases() + "/many.db", good));
  std::vector<kv::SQLiteRow> all;
  ASSERT_FALSE(good.ReadTable("t", all));
  ASSERT_EQ(all.size(), 5000u);
  const size_t ps = size_t(good.pageSize);

  // Every interior page's right-most child points back at the table's root.
  auto looped = good.data;
  uint32_t root = good.tables.at("t").rootPage;
  int interior = 0;
  for (size_t off = ps; off + ps <= looped.size(); off += ps)
    if (looped[off] == 5) {
      looped[off + 8] = uint8_t(root >> 24), looped[off + 9] = uint8_t(root >> 16);
      looped[off + 10] = uint8_t(root >> 8), looped[off + 11] = uint8_t(root);
      ++interior;
    }
  ASSERT_GT(interior, 0);
  kv::SQLiteDB db;
  ASSERT_FALSE(kv::ParseSQLite(looped, db));
  std::vector<kv::SQLiteRow> rows;
  ASSERT_FALSE(db.ReadTable("t", rows));
  EXPECT_LT(rows.size(), all.size());
  EXPECT_GT(rows.size(), 0u);

  // A file cut short gives the rows of the pages still present, each one whole.
  auto cut = std::vector<uint8_t>(good.data.begin(), good.data.end() - 30 * ps);
  ASSERT_FALSE(kv::ParseSQLite(cut, db));
  ASSERT_FALSE(db.ReadTable("t", rows));
  EXPECT_GT(rows.size(), 0u);
  EXPECT_LT(rows.size(), all.size());
  for (auto& r : rows) {
    ASSERT_GE(r.RowID, 1);
    ASSERT_LE(r.RowID, 5000);
    EXPECT_EQ(r.Vals, all[size_t(r.RowID - 1)].Vals);
  }

  // Overflow chains: each overflow page's link points to itself. Rows that fit their page stay
  // whole; a spilled value is cut short (to empty) rather than read from elsewhere.
  kv::SQLiteDB ov;
  ASSERT_FALSE(kv::OpenSQLiteFile(cases() + "/overflow.db", ov));
  std::vector<kv::SQLiteRow> ovAll;
  ASSERT_FALSE(ov.ReadTable("t", ovAll));
  auto selfLoop = ov.data;
  const size_t ops = size_t(ov.pageSize);
  std::vector<bool> btree(selfLoop.size() / ops + 1, false);
  for (size_t n = 1; n * ops <= selfLoop.size(); ++n) {
    uint8_t type = selfLoop[(n - 1) * ops + (n == 1 ? 100 : 0)];
    btree[n] = n == 1 || type == 2 || type == 5 || type == 10 || type == 13;
  }
  int loops = 0;
  for (size_t n = 2; n * ops <= selfLoop.size(); ++n)
    if (!btree[n]) {
      size_t off = (n - 1) * ops;
      selfLoop[off] = uint8_t(n >> 24), selfLoop[off + 1] = uint8_t(n >> 16);
      selfLoop[off + 2] = uint8_t(n >> 8), selfLoop[off + 3] = uint8_t(n);
      ++loops;
    }
  ASSERT_GT(loops, 0);
  ASSERT_FALSE(kv::ParseSQLite(selfLoop, db));
  ASSERT_FALSE(db.ReadTable("t", rows));
  ASSERT_EQ(rows.size(), ovAll.size());
  EXPECT_EQ(rows[0].Vals, ovAll[0].Vals);  // the empty row fits its page
  auto* big = std::get_if<std::string>(&rows.back().Cols.at("big"));
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(big->empty());
}

// Values whose bytes run past a damaged record come back empty, and so does every later value
// that needs bytes; a lying payload size never reads beyond the page.
TEST_F(SQLiteReader, RecordsCutShortGiveEmptyValues) {
  kv::SQLiteDB db;
  ASSERT_FALSE(kv::OpenSQLiteFile(cases() + "/serials.db", db));
  // Find the leaf holding the row with the text "text" and claim a longer text there.
  auto data = db.data;
  std::vector<kv::SQLiteRow> before;
  ASSERT_FALSE(db.ReadTable("t", before));
  size_t at = std::string_view(reinterpret_cast<const char*>(data.data()), data.size()).find("printable");
  ASSERT_NE(at, std::string::npos);
  // The last row: header [3, 0 (id alias NULL), 30 (blob of 9)]; make the blob claim 50 bytes.
  ASSERT_EQ(data[at - 1], 30);
  data[at - 1] = 12 + 2 * 50;
  ASSERT_FALSE(kv::ParseSQLite(data, db));
  std::vector<kv::SQLiteRow> rows;
  ASSERT_FALSE(db.ReadTable("t", rows));
  ASSERT_EQ(rows.size(), before.size());
  auto* b = std::get_if<std::vector<uint8_t>>(&rows.back().Cols.at("v"));
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->empty());
  EXPECT_EQ(std::get<int64_t>(rows.back().Cols.at("id")), rows.back().RowID);
}
