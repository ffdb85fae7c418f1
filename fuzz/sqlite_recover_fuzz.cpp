// Deleted-record recovery over any bytes: a database, optionally followed by its write-ahead log
// (the log starts at the first 512-byte boundary holding the log's magic), every table of the
// schema searched for deleted records after the log is applied.
#include <cstring>
#include <vector>

#include "engine/backup/sqlite.h"
#include "fuzz/fuzz.h"

KV_FUZZ_TARGET(sqlite_recover) {
  size_t split = size;
  for (size_t off = 512; off + 4 <= size; off += 512)
    if (data[off] == 0x37 && data[off + 1] == 0x7F && data[off + 2] == 0x06 && (data[off + 3] & 0xFE) == 0x82) {
      split = off;
      break;
    }
  kv::SQLiteDB db;
  if (kv::ParseSQLite(std::vector<uint8_t>(data, data + split), db)) return;
  if (split < size) db.applyWAL(std::vector<uint8_t>(data + split, data + size));
  std::vector<kv::SQLiteRow> rows;
  for (auto& [name, t] : db.tables) {
    if (db.RecoverDeleted(name, rows)) __builtin_trap();  // every schema table must be found
    for (auto& r : rows)
      if (r.From == kv::rowFrom::Table) __builtin_trap();  // a recovered row is never a live one
  }
}
