// The SQLite file reader over any bytes: the header, the schema on page 1 and every table it
// names, walked with their overflow chains.
#include <vector>

#include "engine/backup/sqlite.h"
#include "fuzz/fuzz.h"

KV_FUZZ_TARGET(sqlite) {
  kv::SQLiteDB db;
  if (kv::ParseSQLite(std::vector<uint8_t>(data, data + size), db)) return;
  std::vector<kv::SQLiteRow> rows;
  for (auto& [name, t] : db.tables) {
    if (db.ReadTable(name, rows)) __builtin_trap();  // every schema table must be found
  }
}
