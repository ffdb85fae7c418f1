// The write-ahead log beside a database, read as SQLite reads it on opening. The log is a 32-byte
// header (magic 0x377F0682/3, whose low bit picks the byte order of the checksum words, format
// 3007000, page size, checkpoint sequence, two salts, a checksum of the first 24 bytes) and
// frames of a 24-byte header (page number, database size in pages after a commit or 0, the two
// salts, a running checksum) plus one page. A frame counts only when its salts equal the header's
// and its checksum continues the chain from the header through every earlier frame; the first
// frame that fails ends the log (a torn tail, or frames of an older generation). Of the frames
// that count, those after the last commit frame belong to an unfinished transaction and are
// dropped. Each page then takes its last committed version; the versions it replaced are kept,
// because a row deleted since the last checkpoint still sits in them.
#include <algorithm>
#include <unordered_map>

#include "engine/backup/sqlite.h"
#include "engine/base/bytes.h"

namespace kv {

namespace {

constexpr uint32_t kWalMagic = 0x377F0682;
constexpr uint32_t kWalVersion = 3007000;

void walSum(bool bigEndian, const uint8_t* p, size_t n, uint32_t& s0, uint32_t& s1) {
  Bytes b(p, n);
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint32_t x0 = bigEndian ? be32(b, i) : le32(b, i);
    uint32_t x1 = bigEndian ? be32(b, i + 4) : le32(b, i + 4);
    s0 += x0 + s1;
    s1 += x1 + s0;
  }
}

}  // namespace

void SQLiteDB::applyWAL(std::vector<uint8_t> wal) {
  if (wal.size() < 32 || pageSize <= 0) return;
  const uint32_t magic = be32(wal, 0);
  if ((magic & ~1u) != kWalMagic || be32(wal, 4) != kWalVersion) return;
  if (int64_t(be32(wal, 8)) != pageSize) return;
  const bool bigEndian = magic & 1;
  uint32_t s0 = 0, s1 = 0;
  walSum(bigEndian, wal.data(), 24, s0, s1);
  if (s0 != be32(wal, 24) || s1 != be32(wal, 28)) return;
  const uint32_t salt1 = be32(wal, 16), salt2 = be32(wal, 20);

  const size_t ps = size_t(pageSize), frame = 24 + ps;
  struct frameRef {
    uint32_t pgno;
    size_t off;  // of the page bytes
  };
  std::vector<frameRef> frames;
  size_t committed = 0;
  uint64_t dbPages = 0;
  for (size_t off = 32; off <= wal.size() && wal.size() - off >= frame; off += frame) {
    const uint32_t pgno = be32(wal, off), commit = be32(wal, off + 4);
    if (pgno == 0 || be32(wal, off + 8) != salt1 || be32(wal, off + 12) != salt2) break;
    walSum(bigEndian, wal.data() + off, 8, s0, s1);
    walSum(bigEndian, wal.data() + off + 24, ps, s0, s1);
    if (s0 != be32(wal, off + 16) || s1 != be32(wal, off + 20)) break;
    frames.push_back({pgno, off + 24});
    if (commit != 0) {
      committed = frames.size();
      dbPages = commit;
    }
  }
  frames.resize(committed);
  if (frames.empty()) return;

  // The committed database is dbPages long; a larger claim than the reader takes is cut there.
  dbPages = std::min<uint64_t>(dbPages, uint64_t(kSQLiteMaxFile) / ps);
  const uint64_t mainPages = data.size() / ps;
  std::unordered_map<uint32_t, size_t> last;
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i].pgno <= dbPages) last[frames[i].pgno] = i;

  walData = std::move(wal);
  oldPages.clear();
  mainOld.clear();
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    if (f.pgno > dbPages) continue;
    if (last[f.pgno] != i) {
      oldPages.push_back({f.pgno, true, f.off});
    } else if (f.pgno <= mainPages) {
      sqliteOldPage o{f.pgno, false, mainOld.size()};
      const uint8_t* src = data.data() + (uint64_t(f.pgno) - 1) * ps;
      mainOld.insert(mainOld.end(), src, src + ps);
      oldPages.push_back(o);
    }
  }
  const uint64_t keepMain = std::min<uint64_t>(mainPages, dbPages);
  data.resize(size_t(dbPages * ps), 0);
  bool missing = false;
  for (uint64_t pg = keepMain + 1; pg <= dbPages && !missing; ++pg) missing = !last.count(uint32_t(pg));
  for (auto& [pgno, i] : last) std::copy_n(walData.data() + frames[i].off, ps, data.data() + (uint64_t(pgno) - 1) * ps);
  walFrames = int(committed);
  // The header's page count speaks for the main file only; the log's commit now says how long
  // the database is, and every page past the main file must have come from the log.
  cut = missing;
  loadSchema();
}

}  // namespace kv
