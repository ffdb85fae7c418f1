// A read-only reader of SQLite 3 database files, for the databases inside phone backups. There
// is no SQL: the one query is "every row of one table". The whole file is held in memory and
// treated as hostile: pages outside the file, cells outside their page, loops in the b-tree or
// in an overflow chain, oversized payloads and cut records are skipped or cut short, so a
// damaged table yields the rows that could be read. The reader never writes and never looks at
// a journal or write-ahead log beside the file.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/base/errors.h"

namespace kv {

// NULL (and the reserved types) is monostate; integers int64_t, reals double, text UTF-8
// std::string, blobs a byte vector.
using sqlValue = std::variant<std::monostate, int64_t, double, std::string, std::vector<uint8_t>>;

struct sqliteTableMeta {
  std::string name;            // as written in the schema
  uint32_t rootPage = 0;
  std::vector<std::string> cols;  // declaration order, as written (quotes removed)
  int ipkIdx = -1;             // the column that aliases the row id, -1 when none
};

struct SQLiteRow {
  int64_t RowID = 0;
  std::map<std::string, sqlValue> Cols;  // lower-cased column name -> value, plus "_rowid_"
  std::vector<sqlValue> Vals;            // the record's values in stored order
};

// The file's size limit: larger files are read up to it.
inline constexpr int64_t kSQLiteMaxFile = 512LL << 20;

class SQLiteDB {
 public:
  std::vector<uint8_t> data;
  int64_t pageSize = 0;
  int64_t usableSize = 0;
  uint32_t textEncoding = 1;  // 1 UTF-8, 2 UTF-16LE, 3 UTF-16BE
  std::map<std::string, sqliteTableMeta> tables;  // by lower-cased name

  // The rows of a table in b-tree order; the error names the table exactly as passed.
  engErr ReadTable(std::string_view name, std::vector<SQLiteRow>& rows) const;
  bool HasTable(std::string_view name) const;

  // Inner steps, public for the tests and the fuzz target.
  std::string_view pageSlice(uint32_t n) const;
  void scanTableBTree(uint32_t root, std::vector<SQLiteRow>& rows) const;
};

engErr ParseSQLite(std::vector<uint8_t> bytes, SQLiteDB& db);
engErr OpenSQLiteFile(const std::string& path, SQLiteDB& db);

// The column names of a CREATE TABLE text and the position of the row-id alias (-1 when none).
std::vector<std::string> parseCreateTableCols(std::string_view sql, int& ipkIdx);
std::string stripSQLComments(std::string_view sql);
std::string extractColIdent(std::string_view part);

// Helpers for the readers of backup databases: a value's text (text, or blob taken as text;
// else ""), integer (integer, real truncated; else 0), and whether it is a number.
std::string sqlText(const sqlValue& v);
int64_t sqlInt(const sqlValue& v);
bool sqlIsNumber(const sqlValue& v);
// The value of a column of a row, or NULL when the row has no such column.
const sqlValue& sqlCol(const SQLiteRow& r, const std::string& lowerName);

}  // namespace kv
