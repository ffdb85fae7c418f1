// The search for deleted records against reading the live rows, on one database of about
// 200 MB of messages from which a tenth of the rows were deleted one by one and another tenth in
// one range (so both free space inside pages and freelist pages are searched). Prints the time
// and MB/s of each and their ratio, and how many deleted rows came back. Run by hand:
// sqlite_deleted_bench [DB] [MB]. Without DB it builds /tmp/kv-sqlite-deleted-bench.db with the
// sqlite3 program (kept for later runs).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_util.h"
#include "engine/backup/sqlite.h"

using kvbench::Clock;
using kvbench::since;

int main(int argc, char** argv) {
  std::string db = argc > 1 ? argv[1] : "/tmp/kv-sqlite-deleted-bench.db";
  int mb = argc > 2 ? std::atoi(argv[2]) : 200;
  struct stat st;
  long rows = long(mb) * 1024 * 1024 / 420;
  if (::stat(db.c_str(), &st) != 0) {
    std::string n = std::to_string(rows);
    std::string cmd = "sqlite3 '" + db +
                      "' \"pragma secure_delete=off; create table message(ROWID integer primary key autoincrement, guid text,"
                      " text text, handle_id integer, date integer, is_from_me integer, service text);"
                      " with recursive c(i) as (select 1 union all select i+1 from c where i < " + n +
                      ") insert into message(guid, text, handle_id, date, is_from_me, service)"
                      " select hex(randomblob(16)), 'message ' || i || ' ' || hex(randomblob(abs(random() % 300))),"
                      " i % 97, 700000000000000000 + i * 1000000000, i % 2, 'iMessage' from c;"
                      " delete from message where ROWID % 10 = 3;"
                      " delete from message where ROWID between " + std::to_string(rows / 2) + " and " +
                      std::to_string(rows / 2 + rows / 10) + ";\" >/dev/null";
    std::printf("building %s (%d MB)…\n", db.c_str(), mb);
    if (kvbench::run(cmd) != 0) return 1;
  }
  ::stat(db.c_str(), &st);
  const double size = double(st.st_size) / 1e6;
  std::printf("database: %.1f MB\n", size);

  auto t0 = Clock::now();
  kv::SQLiteDB d;
  if (kv::engErr e = kv::OpenSQLiteFile(db, d)) {
    std::printf("open: %s\n", e.Error().c_str());
    return 1;
  }
  const double openS = since(t0);
  t0 = Clock::now();
  std::vector<kv::SQLiteRow> live, del;
  d.ReadTable("message", live);
  const double liveS = since(t0);
  t0 = Clock::now();
  d.RecoverDeleted("message", del);
  const double delS = since(t0);

  // Rows deleted: one in ten by the first statement, then the range (less the ones already gone).
  const long range = rows / 10 + 1;
  const long expected = rows / 10 + range - range / 10;
  std::printf("open (read file): %8.2f s\n", openS);
  std::printf("live rows:        %8.2f s  %8.1f MB/s  %ld rows\n", liveS, size / liveS, long(live.size()));
  std::printf("deleted search:   %8.2f s  %8.1f MB/s  %ld rows back of about %ld deleted (%.1f %%)\n", delS, size / delS,
              long(del.size()), expected, 100.0 * double(del.size()) / double(expected));
  std::printf("ratio deleted search / live read: %.2f\n", delS / liveS);
  return 0;
}
