// kirovel2 sqlite: the rows of a SQLite database file (with its write-ahead log when one lies
// beside it), and with --deleted the deleted records that survive in it. The file is only read.
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "engine/backup/sqlite.h"
#include "engine/base/textcase.h"
#include "engine/base/utf16.h"
#include "engine/i18n/i18n.h"

namespace kv::cli {

namespace {

using ojson = nlohmann::ordered_json;

struct SQLiteOpts {
  std::string file, table;
  bool deleted = false, json = false;
  CommonOpts common;
};

std::string hexOf(const std::vector<uint8_t>& b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
  return s;
}

// Blobs are written as lower-case hex: JSON has no bytes, and the table view stays readable.
ojson valueJSON(const sqlValue& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<std::vector<uint8_t>>(&v)) return hexOf(*b);
  return nullptr;
}

std::string valueText(const sqlValue& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", *d);
    return b;
  }
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<std::vector<uint8_t>>(&v)) return "x'" + hexOf(*b) + "'";
  return "NULL";
}

// One value per declared column, in declaration order, as SQLite shows it: a column the record
// does not reach (added by ALTER TABLE since) shows its DEFAULT, and a whole number in a REAL
// column, stored as an integer to save space, shows as a real.
std::vector<sqlValue> columnsOf(const sqliteTableMeta& m, const SQLiteRow& r) {
  std::vector<sqlValue> out;
  for (size_t j = 0; j < m.cols.size(); ++j) {
    sqlValue v = sqlCol(r, lowerText(m.cols[j]));
    if (j >= r.Vals.size() && int(j) != m.ipkIdx && j < m.hasDefault.size() && m.hasDefault[j]) v = m.defaults[j];
    if (auto* i = std::get_if<int64_t>(&v); i && j < m.affinity.size() && m.affinity[j] == 'r') v = double(*i);
    out.push_back(std::move(v));
  }
  return out;
}

// A cell of the table view: one line, at most 40 characters.
std::string cellText(const std::string& s) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n;
    uint32_t c = decodeUTF8(s, i, n);
    if (n == 0) {
      c = 0xFFFD;
      n = 1;
    }
    if (++chars > 40) {
      out += "…";
      break;
    }
    if (c == '\n' || c == '\r' || c == '\t') out += ' ';
    else appendUTF8(out, c);
    i += n;
  }
  return out;
}

size_t width(const std::string& s) {
  size_t w = 0;
  for (size_t i = 0; i < s.size(); ++i) w += (uint8_t(s[i]) & 0xC0) != 0x80;
  return w;
}

void printTable(const sqliteTableMeta& m, const std::vector<SQLiteRow>& rows, bool deleted) {
  std::vector<std::vector<std::string>> grid;
  std::vector<std::string> head{"rowid"};
  for (auto& c : m.cols) head.push_back(c);
  if (deleted) head.push_back("from");
  grid.push_back(head);
  for (auto& r : rows) {
    std::vector<std::string> line{r.RowIDKnown ? std::to_string(r.RowID) : "?"};
    for (auto& v : columnsOf(m, r)) line.push_back(cellText(valueText(v)));
    if (deleted) line.push_back(rowFromName(r.From));
    grid.push_back(std::move(line));
  }
  std::vector<size_t> w(head.size(), 0);
  for (auto& l : grid)
    for (size_t i = 0; i < l.size(); ++i) w[i] = std::max(w[i], width(l[i]));
  std::cout << "== " << m.name << " ==\n";
  for (auto& l : grid) {
    std::string out;
    for (size_t i = 0; i < l.size(); ++i) {
      out += l[i];
      if (i + 1 < l.size()) out += std::string(w[i] - width(l[i]) + 2, ' ');
    }
    std::cout << out << "\n";
  }
  std::cout << "\n";
}

int runSQLite(const SQLiteOpts& o) {
  SQLiteDB db;
  if (engErr e = OpenSQLiteFile(o.file, db)) {
    printError(e.Error());
    return kExitError;
  }
  if (db.cut) {
    printError(L("SQLite 데이터베이스 파일이 잘려 있습니다") + ": " + o.file);
    return kExitError;
  }
  std::vector<const sqliteTableMeta*> list;
  if (!o.table.empty()) {
    auto it = db.tables.find(lowerText(o.table));
    if (it == db.tables.end()) {
      printError(L("테이블을 찾을 수 없습니다: ") + o.table);
      return kExitError;
    }
    list.push_back(&it->second);
  } else {
    for (auto& [k, m] : db.tables) list.push_back(&m);
  }
  for (auto* m : list) {
    std::vector<SQLiteRow> rows, del;
    db.ReadTable(m->name, rows);
    if (o.deleted) {
      db.RecoverDeleted(m->name, del);
      for (auto& r : del) rows.push_back(std::move(r));
    }
    if (!o.json) {
      printTable(*m, rows, o.deleted);
      continue;
    }
    for (auto& r : rows) {
      ojson j = ojson::object();
      j["table"] = m->name;
      j["rowid"] = r.RowIDKnown ? ojson(r.RowID) : ojson(nullptr);
      ojson vals = ojson::array();
      for (auto& v : columnsOf(*m, r)) vals.push_back(valueJSON(v));
      j["values"] = std::move(vals);
      j["deleted"] = r.From != rowFrom::Table;
      j["from"] = rowFromName(r.From);
      std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
  }
  return kExitOK;
}

}  // namespace

void addSQLiteCommand(CLI::App& app) {
  auto* sub = app.add_subcommand("sqlite", "show the rows of a SQLite database file, and with --deleted its deleted records");
  auto o = std::make_shared<SQLiteOpts>();
  sub->add_option("FILE", o->file, "the database file (a NAME-wal beside it is read too, never written)")->required();
  sub->add_option("--table", o->table, "only this table (any letter case)");
  sub->add_flag("--deleted", o->deleted, "also the deleted records that survive in the file and its log");
  sub->add_flag("--json", o->json, "one JSON object per row: table, rowid, values, deleted, from");
  addCommon(sub, o->common);
  sub->callback([o] {
    if (!applyLang(o->common)) throw langError(o->common.lang);
    if (int rc = runSQLite(*o)) throw CLI::RuntimeError(rc);
  });
}

}  // namespace kv::cli
