// ReadTable against the sqlite3 program on one database of about 200 MB with text and blob
// columns: rows per second of each, and their ratio. Run by hand: sqlite_bench [DB] [MB].
// Without DB it builds /tmp/kv-sqlite-bench.db with the sqlite3 program (kept for later runs).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/backup/sqlite.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  std::string db = argc > 1 ? argv[1] : "/tmp/kv-sqlite-bench.db";
  int mb = argc > 2 ? std::atoi(argv[2]) : 200;
  struct stat st;
  if (::stat(db.c_str(), &st) != 0) {
    // Rows of ~1 KiB text and ~1.5 KiB blob on average, some spilling onto overflow pages.
    long rows = long(mb) * 1024 * 1024 / 2700;
    std::string cmd = "sqlite3 '" + db +
                      "' \"create table t(id integer primary key, name text, body text, data blob, n real);"
                      " with recursive c(i) as (select 1 union all select i+1 from c where i < " +
                      std::to_string(rows) +
                      ") insert into t(name, body, data, n) select 'row ' || i, hex(randomblob(abs(random() % 1000))),"
                      " randomblob(abs(random() % 3000)), i / 7.0 from c;\"";
    std::printf("building %s (%d MB)…\n", db.c_str(), mb);
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  ::stat(db.c_str(), &st);
  std::printf("database: %.1f MB\n", double(st.st_size) / 1e6);

  auto t0 = Clock::now();
  std::string sq = "sqlite3 '" + db + "' 'select * from t' >/dev/null";
  if (std::system(sq.c_str()) != 0) return 1;
  double sqS = std::chrono::duration<double>(Clock::now() - t0).count();

  t0 = Clock::now();
  kv::SQLiteDB d;
  if (kv::engErr e = kv::OpenSQLiteFile(db, d)) {
    std::printf("open: %s\n", e.Error().c_str());
    return 1;
  }
  std::vector<kv::SQLiteRow> rows;
  if (kv::engErr e = d.ReadTable("t", rows)) {
    std::printf("read: %s\n", e.Error().c_str());
    return 1;
  }
  double kvS = std::chrono::duration<double>(Clock::now() - t0).count();
  double n = double(rows.size());
  std::printf("rows: %zu\n", rows.size());
  std::printf("ReadTable (open + read): %8.2f s  %12.0f rows/s\n", kvS, n / kvS);
  std::printf("sqlite3 select * from t: %8.2f s  %12.0f rows/s\n", sqS, n / sqS);
  std::printf("ratio ReadTable / sqlite3: %.2f\n", sqS / kvS);
  return 0;
}
