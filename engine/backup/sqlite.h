// A read-only reader of SQLite 3 database files, for the databases inside phone backups. There
// is no SQL: the one query is "every row of one table". The whole file is held in memory and
// treated as hostile: pages outside the file, cells outside their page, loops in the b-tree or
// in an overflow chain, oversized payloads and cut records are skipped or cut short, so a
// damaged table yields the rows that could be read. The reader never writes: a write-ahead log
// beside the file is read (its committed frames give the pages' current versions), a rollback
// journal is ignored, and no shared-memory index is made. Deleted records are recovered from the
// free space of table pages, from freelist pages and from page versions the log superseded
// (sqlite_recover.cpp).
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
  std::vector<char> affinity;  // per column: 'i' integer, 't' text, 'b' blob/none, 'r' real, 'n' numeric
  // Per column, its constant DEFAULT when it has one: what SQLite shows for a column added by
  // ALTER TABLE in the rows written before (the record itself holds nothing for it).
  std::vector<bool> hasDefault;
  std::vector<sqlValue> defaults;
};

// A page version the write-ahead log replaced: in the log itself (an earlier committed frame of
// the page) or in the main file (the version before the log's last one). Bytes are looked up by
// SQLiteDB::oldPage.
struct sqliteOldPage {
  uint32_t pgno = 0;
  bool inWal = false;
  size_t off = 0;
};

// Where a row was read: its table's b-tree, or free space that still holds a deleted record.
enum class rowFrom : uint8_t { Table, Freeblock, Unallocated, Freelist, WalOld };
// "table", "freeblock", "unallocated", "freelist", "wal-old".
const char* rowFromName(rowFrom f);

struct SQLiteRow {
  int64_t RowID = 0;
  std::map<std::string, sqlValue> Cols;  // lower-cased column name -> value, plus "_rowid_"
  std::vector<sqlValue> Vals;            // the record's values in stored order
  // A recovered record whose cell start was overwritten has lost its row id: RowID is then 0,
  // and "_rowid_" and a row-id alias column hold NULL.
  bool RowIDKnown = true;
  rowFrom From = rowFrom::Table;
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
  // Pages the file promises (by its header or the log's last commit) that neither holds: the
  // file was cut short. Reading still gives what is there.
  bool cut = false;
  // The write-ahead log: its committed frames applied to data, and the versions they replaced.
  int walFrames = 0;
  std::vector<uint8_t> walData, mainOld;
  std::vector<sqliteOldPage> oldPages;

  // The rows of a table in b-tree order; the error names the table exactly as passed.
  engErr ReadTable(std::string_view name, std::vector<SQLiteRow>& rows) const;
  bool HasTable(std::string_view name) const;
  // Deleted records of a table that survive in the file: decoded against the table's columns,
  // reported only whole, never a live row, each once. Same error as ReadTable.
  engErr RecoverDeleted(std::string_view name, std::vector<SQLiteRow>& rows) const;

  // Inner steps, public for the tests and the fuzz target.
  std::string_view pageSlice(uint32_t n) const;
  std::string_view oldPage(const sqliteOldPage& p) const;
  void scanTableBTree(uint32_t root, std::vector<SQLiteRow>& rows) const;
  void loadSchema();
  // Applies a write-ahead log: a bad header leaves the database as it is; frames are taken up to
  // the first one whose salts or running checksum do not match, and of those up to the last
  // commit; the schema is read again.
  void applyWAL(std::vector<uint8_t> wal);
};

engErr ParseSQLite(std::vector<uint8_t> bytes, SQLiteDB& db);
// Reads path and, when it exists, the write-ahead log walPath ("" = path + "-wal").
engErr OpenSQLiteFile(const std::string& path, SQLiteDB& db, const std::string& walPath = "");

// The column names of a CREATE TABLE text and the position of the row-id alias (-1 when none).
// decl (when given) receives each column's declared type in upper case, "" when none; defs
// each column's whole definition as written.
std::vector<std::string> parseCreateTableCols(std::string_view sql, int& ipkIdx, std::vector<std::string>* decl = nullptr,
                                              std::vector<std::string>* defs = nullptr);
// The constant of a column definition's DEFAULT clause (a number, a quoted text, X'…', NULL,
// TRUE or FALSE, optionally in parentheses); false when there is none or it is an expression.
bool sqlColumnDefault(std::string_view def, sqlValue& v);
// The column affinity of a declared type: 'i', 't', 'b', 'r' or 'n'.
char sqlAffinity(std::string_view declUpper);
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
