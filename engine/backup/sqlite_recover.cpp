// Deleted records of one table, recovered from what SQLite leaves behind when secure_delete is
// off:
//  - a deleted cell's bytes stay on its page: inside a freeblock (a chain from header bytes 1-2,
//    each block starting with its next offset and its size) or, when it lay at the start of the
//    cell content area, in the unallocated gap between the cell pointers and the content area
//    (an interior page's gap still holds what the page held as a leaf before the tree grew);
//  - a page left empty goes to the freelist unchanged (a trunk page keeps only its first 8 bytes
//    and its leaf list overwritten);
//  - a page version the write-ahead log superseded still holds the rows deleted since.
// Freeing a cell always writes a 4-byte freeblock header over its first bytes: the payload
// length, the row id and, for small cells, the record's header size and first serial type are
// lost. So a record is found by its header, and where the header's first bytes are lost they
// are rebuilt from the table's columns (the row-id alias is always stored as NULL). A record is
// reported only when its column count is one the table holds, every serial type fits its
// column (its affinity, or what the live rows of a well-filled table hold there), the whole of
// it lies in the free area, its text is well-formed, and an overflow chain runs only through
// freelist pages. What cannot be decoded whole is dropped;
// records equal to live rows (stale copies left by page rebuilds) and repeats are dropped too.
// Cost: a table's pages, the freelist and the superseded versions are each scanned once, every
// byte of free space tried as a record start; nothing is held beyond the rows found.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "engine/backup/sqlite.h"
#include "engine/backup/sqlite_cell.h"
#include "engine/base/bytes.h"
#include "engine/base/textcase.h"
#include "engine/base/utf16.h"
#include "engine/i18n/i18n.h"

namespace kv {

namespace {

constexpr uint64_t kMaxPayload = 64ULL << 20;
enum : uint8_t { cNull = 1, cInt = 2, cReal = 4, cText = 8, cBlob = 16, cAll = 31 };

uint8_t classOf(uint64_t t) {
  if (t == 0) return cNull;
  if (t <= 6 || t == 8 || t == 9) return cInt;
  if (t == 7) return cReal;
  if (t < 12) return 0;  // reserved
  return (t & 1) ? cText : cBlob;
}

uint64_t sizeOf(uint64_t t) {
  static const uint8_t fixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
  return t < 10 ? fixed[t] : (t - 12) / 2;
}

// What a table's records may look like.
struct shape {
  std::vector<uint8_t> allow;  // per column, the storage classes it may hold
  std::vector<bool> counts;    // counts[n]: a record of n values is possible
  size_t ncols = 0;
  int ipk = -1;
};

// A record found in free space.
struct found {
  size_t start = 0, end = 0;  // the bytes it covers on its page image
  size_t typesFrom = 0;       // where the serial types that were read begin
  uint64_t P = 0;             // payload length
  bool rowidKnown = false;
  int64_t rowid = 0;
  std::vector<sqlValue> vals;
};

using damageList = std::vector<std::pair<size_t, size_t>>;  // freeblock start, block size

constexpr uint64_t kSolveText = ~0ULL, kSolveBlob = ~0ULL - 1;
constexpr size_t npos = std::string::npos;

class recoverer {
 public:
  recoverer(const SQLiteDB& db, const shape& sh, const std::unordered_set<uint32_t>& freeLeaves)
      : db_(db), sh_(sh), free_(freeLeaves), U_(size_t(db.usableSize)) {}

  // Decodes the record whose header starts at o and must end by lim. lost: 0 the header is
  // whole; 1 its size byte is lost; 2 its size byte and first serial type are lost (t0 stands
  // for that type; kSolveText/kSolveBlob: a text or blob whose length makes the cell end at
  // exactEnd, its type's varint tl bytes long). cellStart (when not npos) is where the cell
  // began: the payload-length and row-id varints must fit between it and o. Where the lost
  // header leaves the column count open, the longest reading that decodes wins.
  bool decodeAt(Bytes pg, size_t o, size_t lim, int lost, uint64_t t0, size_t cellStart, found& f,
                size_t exactEnd = npos, int tl = 1) const {
    if (o >= lim) return false;
    const uint8_t* end = pg.data() + lim;
    types_.clear();
    if (lost == 0) {
      const uint8_t* p = pg.data() + o;
      uint64_t H = 0;
      if (!readVarint(p, end, H) || H < 2 || H > lim - o) return false;
      const uint8_t* hend = pg.data() + o + H;
      while (p < hend) {
        uint64_t t;
        const uint8_t* q = p;
        if (!readVarint(p, hend, t)) return false;
        if (p - q < 9 && (p[-1] & 0x80)) return false;  // cut by the header's end
        if (!fits(types_.size(), t)) return false;
        types_.push_back(t);
      }
      if (!finish(pg, o, lim, H, cellStart, f)) return false;
      f.typesFrom = o;
      return true;
    }
    // The header size is rebuilt: one byte for it plus the serial types' varints, which holds
    // while the header stays under 128 bytes (all but very wide tables).
    const bool solve = lost == 2 && (t0 == kSolveText || t0 == kSolveBlob);
    size_t hdrBytes = 1;
    if (lost == 2) {
      if (solve ? !(sh_.allow[0] & (t0 == kSolveText ? cText : cBlob)) : !fits(0, t0)) return false;
      types_.push_back(t0);
      hdrBytes += solve ? size_t(tl) : size_t(varintLen(t0));
    }
    const size_t typesFrom = o + hdrBytes;
    const uint8_t* p = pg.data() + typesFrom;
    if (p > end) return false;
    bool ok = false;
    for (;;) {
      if (!types_.empty() && sh_.counts[types_.size()] && hdrBytes < 128) {
        found g;
        bool good;
        if (solve) {
          uint64_t rest = 0;
          for (size_t j = 1; j < types_.size(); ++j) rest += sizeOf(types_[j]);
          good = false;
          if (exactEnd != npos && exactEnd >= o + hdrBytes + rest) {
            uint64_t L = exactEnd - o - hdrBytes - rest;
            uint64_t t = 12 + 2 * L + (t0 == kSolveText ? 1 : 0);
            if (varintLen(t) == tl) {
              types_[0] = t;
              good = finish(pg, o, lim, hdrBytes, cellStart, g) && g.end == exactEnd;
              types_[0] = t0;
            }
          }
        } else {
          good = finish(pg, o, lim, hdrBytes, cellStart, g);
        }
        if (good) {
          g.typesFrom = typesFrom;
          f = std::move(g);
          ok = true;
        }
      }
      if (types_.size() >= sh_.ncols || p >= end) return ok;
      uint64_t t;
      const uint8_t* q = p;
      if (!readVarint(p, end, t) || !fits(types_.size(), t)) return ok;
      hdrBytes += size_t(p - q);
      types_.push_back(t);
    }
  }

  // Whether a cell at c (a cell pointer of a page image) has a header this table's records can
  // have, whether or not the rest of it can be read.
  bool headerFits(Bytes pg, size_t c, size_t lim) const {
    if (c >= lim) return false;
    const uint8_t* p = pg.data() + c;
    const uint8_t* end = pg.data() + lim;
    uint64_t P, rid, H;
    if (!readVarint(p, end, P) || !readVarint(p, end, rid)) return false;
    const uint8_t* hstart = p;
    if (!readVarint(p, end, H) || H > uint64_t(end - hstart)) return false;
    const uint8_t* hend = hstart + H;
    size_t n = 0;
    while (p < hend) {
      uint64_t t;
      if (!readVarint(p, hend, t) || !fits(n, t)) return false;
      if (int(n) == sh_.ipk && t != 0) return false;
      ++n;
    }
    return n > 0 && sh_.counts[n];
  }

  // A cell whose start is known and intact (a cell pointer of a page image): its payload length
  // and row id are read, and the record must fill the payload exactly.
  bool decodeCell(Bytes pg, size_t c, size_t lim, found& f) const {
    if (c >= lim) return false;
    const uint8_t* p = pg.data() + c;
    const uint8_t* end = pg.data() + lim;
    uint64_t P, rid;
    if (!readVarint(p, end, P) || !readVarint(p, end, rid)) return false;
    size_t o = size_t(p - pg.data());
    if (!decodeAt(pg, o, lim, 0, 0, c, f) || f.P != P) return false;
    f.start = c;
    f.rowid = int64_t(rid);
    f.rowidKnown = true;
    return true;
  }

  // Every record in [a, b) of a page image. damaged: cell starts known to have lost their
  // first 4 bytes (freeblock starts), with the size of their free block.
  void scanArea(Bytes pg, size_t a, size_t b, const damageList& damaged, std::vector<found>& out) const {
    b = std::min(b, pg.size());
    if (a >= b) return;
    std::vector<uint8_t> used(b - a, 0);  // bytes claimed by records found
    auto hitsDamage = [&](size_t from, size_t to) {
      for (auto& d : damaged)
        if (from < d.first + 4 && to > d.first) return true;
      return false;
    };
    auto free = [&](size_t from, size_t to) {
      for (size_t i = std::max(from, a); i < std::min(to, b); ++i)
        if (used[i - a]) return false;
      return true;
    };
    auto claim = [&](size_t from, size_t to) {
      for (size_t i = std::max(from, a); i < std::min(to, b); ++i) used[i - a] = 1;
    };
    found f;
    // Whole headers first, so that a lost-header guess never claims bytes of a whole record.
    for (size_t o = a; o < b;) {
      if (!hitsDamage(o, o + 1) && decodeAt(pg, o, b, 0, 0, npos, f) && !hitsDamage(f.typesFrom, f.end)) {
        backRowid(pg, a, o, damaged, f);
        claim(f.start, f.end);
        o = std::max(o + 1, f.end);
        out.push_back(std::move(f));
        f = found();
      } else {
        ++o;
      }
    }
    // Freeblock starts: the header begins 2 or 3 bytes in (payload length and row id of one
    // byte each, or three bytes between them); further in, it is whole and was tried above.
    for (auto& [s, size] : damaged) {
      if (s < a || s >= b || !free(s, s + 4)) continue;
      const size_t lim = std::min(b, s + size), exact = s + size;
      std::vector<found> readings;
      auto consider = [&](found& g) {
        if (free(g.typesFrom, g.end)) readings.push_back(std::move(g));
        g = found();
      };
      if (decodeAt(pg, s + 3, lim, 1, 0, s, f)) consider(f);
      for (uint64_t t0 : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})
        if (decodeAt(pg, s + 2, lim, 2, t0, s, f)) consider(f);
      for (uint64_t t0 : {kSolveText, kSolveBlob})
        for (int tl : {1, 2})
          if (decodeAt(pg, s + 2, lim, 2, t0, s, f, exact, tl)) consider(f);
      // A free block that held one cell ends where the cell did: those readings come first.
      // Readings that still disagree (a lost NULL, 0 or 1 all take no bytes) leave the record
      // unknown, and it is not reported.
      bool anyExact = false;
      for (auto& g : readings) anyExact |= g.end == exact;
      const found* pick = nullptr;
      bool ambiguous = false;
      for (auto& g : readings) {
        if (anyExact && g.end != exact) continue;
        if (!pick) pick = &g;
        else if (g.vals != pick->vals) ambiguous = true;
      }
      if (pick && !ambiguous) {
        found best = *pick;
        best.start = s;
        claim(best.start, best.end);
        out.push_back(std::move(best));
      }
    }
    // Elsewhere a freed cell's start is unknown, but freeing wrote a freeblock header over it:
    // the next block's offset (0, or past this block) and this block's size. The size is the
    // cell's own or, when cells or blocks after it were merged into it, reaches over them; or
    // else the next block it names still reads as a block. A lost size byte means the cell
    // began 3 bytes before the header; a lost first type too (the row-id alias, stored as NULL)
    // 2 bytes before.
    auto freedAt = [&](size_t c, size_t cellEnd) {
      if (c < a || c + 4 > b) return false;
      size_t next = be16(pg, c), size = be16(pg, c + 2), len = cellEnd - c;
      if (size < len || c + size > std::min(pg.size(), U_) || (next != 0 && next < c + size)) return false;
      if (size == len) return true;
      // What follows up to the block's end: records found whole (cells merged into this block
      // keep their bytes), a few fragment bytes, or a block whose header reaches the same end.
      const size_t blockEnd = c + size;
      for (size_t pos = cellEnd, gap = 0; pos <= blockEnd;) {
        if (pos == blockEnd) return true;
        if (pos + 4 <= pg.size() && pos + be16(pg, pos + 2) == blockEnd && be16(pg, pos + 2) >= 4) return true;
        if (pos < b && used[pos - a]) {
          gap = 0;
          ++pos;
        } else if (++gap <= 3) {
          ++pos;
        } else {
          break;
        }
      }
      // Blocks merged since change sizes; the next block's header still reads as one.
      if (next == 0 || next + 4 > std::min(pg.size(), U_)) return false;
      size_t nsize = be16(pg, next + 2);
      return nsize >= 4 && next + nsize <= std::min(pg.size(), U_);
    };
    for (size_t o = a + 2; o + 2 < b; ++o) {
      if (!free(o, o + 3)) continue;
      bool ok = o >= a + 3 && decodeAt(pg, o, b, 1, 0, o - 3, f) && freedAt(o - 3, f.end) &&
                !hitsDamage(f.typesFrom, f.end);
      if (ok) f.start = o - 3;
      if (!ok && sh_.ipk == 0) {
        ok = decodeAt(pg, o, b, 2, 0, o - 2, f) && freedAt(o - 2, f.end) && !hitsDamage(f.typesFrom, f.end);
        if (ok) f.start = o - 2;
      }
      if (ok && free(f.start, f.end)) {
        claim(f.start, f.end);
        out.push_back(std::move(f));
        f = found();
      }
    }
  }

 private:
  bool fits(size_t col, uint64_t t) const {
    if (col >= sh_.ncols) return false;
    uint8_t c = classOf(t);
    return c && (sh_.allow[col] & c) && sizeOf(t) <= kMaxPayload;
  }

  // The record's body after a header of H bytes at o, with types_ decided.
  bool finish(Bytes pg, size_t o, size_t lim, uint64_t H, size_t cellStart, found& f) const {
    if (types_.empty() || !sh_.counts[types_.size()]) return false;
    uint64_t B = 0;
    for (size_t j = 0; j < types_.size(); ++j) {
      if (int(j) == sh_.ipk && types_[j] != 0) return false;
      B += sizeOf(types_[j]);
    }
    // A record of nothing but NULLs, zero-length values and the constants 0 and 1 is what
    // zeroed or stale bytes read as: no deleted row worth reporting looks like that.
    if (B == 0 || B > kMaxPayload) return false;
    const uint64_t P = H + B;
    const uint64_t local = localPayload(P, int64_t(U_));
    if (H > local) return false;
    const bool spills = local < P;
    const uint64_t cellEnd = o + local + (spills ? 4 : 0);
    if (cellEnd > lim) return false;
    if (cellStart != npos) {
      // The payload-length and row-id varints filled [cellStart, o).
      int64_t r = int64_t(o) - int64_t(cellStart) - varintLen(P);
      if (r < 1 || r > 9) return false;
    }
    const uint8_t* body = pg.data() + o + H;
    std::vector<uint8_t> joined;
    if (spills) {
      joined.assign(body, pg.data() + o + local);
      if (!followOverflow(be32(pg, size_t(o + local)), B, joined)) return false;
      body = joined.data();
    }
    f.vals.clear();
    size_t pos = 0;
    for (uint64_t t : types_) {
      uint64_t n = sizeOf(t);
      const uint8_t* v = body + pos;
      pos += size_t(n);
      switch (classOf(t)) {
        case cNull: f.vals.emplace_back(); break;
        case cInt: {
          if (t == 8 || t == 9) {
            f.vals.emplace_back(int64_t(t - 8));
            break;
          }
          uint64_t u = 0;
          for (uint64_t i = 0; i < n; ++i) u = (u << 8) | v[i];
          if (n < 8 && (u >> (n * 8 - 1)) & 1) u |= ~uint64_t(0) << (n * 8);
          f.vals.emplace_back(static_cast<int64_t>(u));
          break;
        }
        case cReal: {
          uint64_t u = be64(Bytes(v, 8), 0);
          double d;
          std::memcpy(&d, &u, 8);
          if (std::isnan(d)) return false;  // SQLite stores NaN as NULL
          f.vals.emplace_back(d);
          break;
        }
        case cText: {
          std::string s;
          if (!goodText(v, size_t(n), s)) return false;
          f.vals.emplace_back(std::move(s));
          break;
        }
        default: f.vals.emplace_back(std::vector<uint8_t>(v, v + n));
      }
    }
    f.start = o;
    f.end = size_t(cellEnd);
    f.P = P;
    f.rowidKnown = false;
    f.rowid = 0;
    return true;
  }

  // Text as SQLite writes it: well-formed in the database's encoding, without NUL or control
  // characters other than tab, line feed and carriage return. Stale bytes rarely pass.
  bool goodText(const uint8_t* p, size_t n, std::string& out) const {
    if (db_.textEncoding == 2 || db_.textEncoding == 3) {
      if (n % 2) return false;
      auto unit = [&](size_t i) {
        return db_.textEncoding == 2 ? uint32_t(p[i] | p[i + 1] << 8) : uint32_t(p[i] << 8 | p[i + 1]);
      };
      for (size_t i = 0; i < n; i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xDC00 && u < 0xE000) return false;
        if (u >= 0xD800 && u < 0xDC00) {
          if (i + 4 > n) return false;
          uint32_t w = unit(i + 2);
          if (w < 0xDC00 || w >= 0xE000) return false;
          i += 2;
          continue;
        }
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') return false;
      }
      out = sqliteDecodeText(p, n, db_.textEncoding);
      return true;
    }
    std::string_view s(reinterpret_cast<const char*>(p), n);
    for (size_t i = 0; i < n;) {
      size_t k;
      uint32_t c = decodeUTF8(s, i, k);
      if (k == 0) return false;
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      i += k;
    }
    out.assign(s);
    return true;
  }

  // Appends the rest of a body of B bytes from an overflow chain that runs only through
  // freelist leaf pages: a page in use holds someone else's bytes by now.
  bool followOverflow(uint32_t next, uint64_t B, std::vector<uint8_t>& body) const {
    std::unordered_set<uint32_t> seen;
    while (body.size() < B) {
      if (next == 0 || !free_.count(next) || !seen.insert(next).second) return false;
      std::string_view pv = db_.pageSlice(next);
      if (pv.empty() || U_ < 4) return false;
      Bytes pg(reinterpret_cast<const uint8_t*>(pv.data()), pv.size());
      size_t n = size_t(std::min<uint64_t>(B - body.size(), U_ - 4));
      body.insert(body.end(), pg.data() + 4, pg.data() + 4 + n);
      next = be32(pg, 0);
    }
    return true;
  }

  // A whole header found in free space may still have its payload-length and row-id varints
  // before it (a stale copy of a cell): take the row id when the length read there is exactly
  // the record's.
  void backRowid(Bytes pg, size_t a, size_t o, const damageList& damaged, found& f) const {
    for (size_t back = 2; back <= 13 && back <= o - a; ++back) {
      size_t c = o - back;
      bool hit = false;
      for (auto& d : damaged)
        if (c < d.first + 4 && o > d.first) hit = true;
      if (hit) continue;
      const uint8_t* p = pg.data() + c;
      const uint8_t* end = pg.data() + o;
      uint64_t len, rid;
      if (!readVarint(p, end, len) || len != f.P || p >= end) continue;
      if (!readVarint(p, end, rid) || p != end) continue;
      if (varintLen(len) + varintLen(rid) != int(back)) continue;
      f.rowid = int64_t(rid);
      f.rowidKnown = true;
      f.start = c;
      return;
    }
  }

  const SQLiteDB& db_;
  const shape& sh_;
  const std::unordered_set<uint32_t>& free_;
  const size_t U_;
  mutable std::vector<uint64_t> types_;
};

// The freelist: trunk pages (next trunk, leaf count, leaf page numbers) and their leaves.
void walkFreelist(const SQLiteDB& db, std::vector<uint32_t>& trunks, std::unordered_set<uint32_t>& leaves) {
  if (db.data.size() < 100) return;
  uint32_t t = be32(db.data, 32);
  std::unordered_set<uint32_t> seen;
  const size_t maxLeaves = db.usableSize >= 8 ? size_t(db.usableSize - 8) / 4 : 0;
  while (t != 0 && seen.insert(t).second) {
    std::string_view pv = db.pageSlice(t);
    if (pv.empty()) break;
    Bytes pg(reinterpret_cast<const uint8_t*>(pv.data()), pv.size());
    trunks.push_back(t);
    size_t n = std::min<size_t>(be32(pg, 4), maxLeaves);
    for (size_t i = 0; i < n; ++i) leaves.insert(be32(pg, 8 + 4 * i));
    t = be32(pg, 0);
  }
}

// The pages of a table's b-tree: leaves, and interior pages (which keep what their page held
// as a leaf before the tree grew above it).
void treePages(const SQLiteDB& db, uint32_t root, std::vector<uint32_t>& pages, std::unordered_set<uint32_t>& all) {
  std::vector<uint32_t> stack{root};
  while (!stack.empty()) {
    uint32_t n = stack.back();
    stack.pop_back();
    if (n == 0 || all.count(n)) continue;
    std::string_view pv = db.pageSlice(n);
    if (pv.empty()) continue;
    all.insert(n);
    Bytes pg(reinterpret_cast<const uint8_t*>(pv.data()), pv.size());
    const size_t hdr = n == 1 ? 100 : 0;
    if (pg.size() < hdr + 12) continue;
    if (pg[hdr] == 13) {
      pages.push_back(n);
    } else if (pg[hdr] == 5) {
      pages.push_back(n);
      size_t count = be16(pg, hdr + 3);
      for (size_t i = 0; i < count && hdr + 12 + 2 * i + 2 <= pg.size(); ++i) {
        size_t cell = be16(pg, hdr + 12 + 2 * i);
        if (cell + 4 <= pg.size()) stack.push_back(be32(pg, cell));
      }
      stack.push_back(be32(pg, hdr + 8));
    }
  }
}

// A table leaf page image: its free blocks and its unallocated gap (and, for a page that is no
// longer part of the table, its cells). With interiorToo, an interior page gives its free space.
struct leafAreas {
  bool ok = false;
  size_t hdr = 0, ptrEnd = 0, contentStart = 0;
  std::vector<size_t> cells;
  std::vector<std::pair<size_t, size_t>> blocks;  // start, size
};

leafAreas leafOf(Bytes pg, size_t hdr, size_t usable, bool interiorToo = false) {
  leafAreas a;
  const bool interior = pg.size() >= hdr + 12 && pg[hdr] == 5 && interiorToo;
  if (pg.size() < hdr + 8 || (pg[hdr] != 13 && !interior)) return a;
  usable = std::min(usable, pg.size());
  a.hdr = hdr;
  size_t count = be16(pg, hdr + 3);
  a.ptrEnd = hdr + (interior ? 12 : 8) + 2 * count;
  if (a.ptrEnd > usable) return a;
  size_t cs = be16(pg, hdr + 5);
  a.contentStart = cs == 0 ? 65536 : cs;
  if (a.contentStart > usable || a.contentStart < a.ptrEnd) a.contentStart = a.ptrEnd;
  for (size_t i = 0; i < count && !interior; ++i) {
    size_t c = be16(pg, hdr + 8 + 2 * i);
    if (c >= a.ptrEnd && c < usable) a.cells.push_back(c);
  }
  std::unordered_set<size_t> seen;
  for (size_t fb = be16(pg, hdr + 1); fb != 0 && fb + 4 <= usable && seen.insert(fb).second;) {
    size_t size = be16(pg, fb + 2);
    if (size < 4 || fb + size > usable || fb < a.ptrEnd) break;
    a.blocks.push_back({fb, size});
    fb = be16(pg, fb);
  }
  a.ok = true;
  return a;
}

uint64_t fnv(uint64_t h, const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ULL;
  return h;
}

// A hash of a record's values, types included; the row-id alias column is left out (it is NULL
// in every record).
uint64_t valsHash(const std::vector<sqlValue>& v, int ipk) {
  uint64_t h = 1469598103934665603ULL;
  for (size_t j = 0; j < v.size(); ++j) {
    if (int(j) == ipk) continue;
    uint8_t tag = uint8_t(v[j].index());
    h = fnv(h, &tag, 1);
    std::visit(
        [&](auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>) h = fnv(h, &x, sizeof x);
          else if constexpr (std::is_same_v<T, std::string>) h = fnv(h, x.data(), x.size());
          else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) h = fnv(h, x.data(), x.size());
        },
        v[j]);
    h = fnv(h, "\x1f", 1);
  }
  return h;
}

}  // namespace

engErr SQLiteDB::RecoverDeleted(std::string_view name, std::vector<SQLiteRow>& rows) const {
  rows.clear();
  auto it = tables.find(lowerText(name));
  if (it == tables.end()) return engErr(L("테이블을 찾을 수 없습니다: ") + std::string(name));
  const sqliteTableMeta& m = it->second;
  if (usableSize < 480) return {};
  // A table WITHOUT ROWID is an index b-tree, whose records this search does not know.
  if (std::string_view root = pageSlice(m.rootPage); root.size() > 100) {
    uint8_t t = uint8_t(root[m.rootPage == 1 ? 100 : 0]);
    if (t == 2 || t == 10) return {};
  }

  std::vector<SQLiteRow> live;
  scanTableBTree(m.rootPage, live);
  shape sh;
  sh.ncols = m.cols.size();
  sh.ipk = m.ipkIdx;
  sh.counts.assign(sh.ncols + 1, false);
  if (sh.ncols == 0) return {};
  sh.counts[sh.ncols] = true;
  for (size_t j = 0; j < sh.ncols; ++j) {
    char a = j < m.affinity.size() ? m.affinity[j] : 'b';
    sh.allow.push_back(a == 'i' || a == 'r' ? cNull | cInt | cReal : a == 't' ? cNull | cText : a == 'n' ? cNull | cInt | cReal | cText : cAll);
  }
  // The live rows say what the table's records look like: columns added later leave older
  // records shorter, and a table with enough rows shows which columns are ever NULL, text or a
  // number. Stale bytes seldom fit such a profile; a deleted row nearly always does.
  constexpr size_t kProfileRows = 8;
  std::unordered_set<int64_t> liveIDs;
  std::unordered_set<uint64_t> liveVals;
  std::vector<uint8_t> seen(sh.ncols, 0);
  for (auto& r : live) {
    liveIDs.insert(r.RowID);
    liveVals.insert(valsHash(r.Vals, sh.ipk));
    if (r.Vals.size() <= sh.ncols) sh.counts[r.Vals.size()] = true;
    for (size_t j = 0; j < r.Vals.size() && j < sh.ncols; ++j) {
      static const uint8_t cls[] = {cNull, cInt, cReal, cText, cBlob};
      seen[j] |= cls[r.Vals[j].index()];
    }
  }
  for (size_t j = 0; j < sh.ncols; ++j) {
    uint8_t c = seen[j];
    if (c & (cInt | cReal)) c |= cInt | cReal;  // a whole REAL is stored as an integer
    if (live.size() >= kProfileRows && c) sh.allow[j] = c;
    else sh.allow[j] |= c;
  }
  if (sh.ipk >= 0) sh.allow[size_t(sh.ipk)] = cNull;
  sh.counts[0] = false;

  std::vector<uint32_t> trunks;
  std::unordered_set<uint32_t> freeLeaves;
  walkFreelist(*this, trunks, freeLeaves);
  recoverer rc(*this, sh, freeLeaves);

  std::vector<std::pair<rowFrom, found>> cands;
  std::vector<found> got;
  auto take = [&](rowFrom from) {
    for (auto& f : got) cands.push_back({from, std::move(f)});
    got.clear();
  };
  auto asBytes = [](std::string_view v) { return Bytes(reinterpret_cast<const uint8_t*>(v.data()), v.size()); };
  const size_t usable = size_t(usableSize);

  // Free space of the table's own pages.
  std::vector<uint32_t> pages;
  std::unordered_set<uint32_t> mine;
  treePages(*this, m.rootPage, pages, mine);
  for (uint32_t n : pages) {
    Bytes pg = asBytes(pageSlice(n));
    leafAreas a = leafOf(pg, n == 1 ? 100 : 0, usable, true);
    if (!a.ok) continue;
    for (auto& [s, size] : a.blocks) {
      rc.scanArea(pg, s, s + size, {{s, size}}, got);
      take(rowFrom::Freeblock);
    }
    rc.scanArea(pg, a.ptrEnd, a.contentStart, {}, got);
    take(rowFrom::Unallocated);
  }

  // A page image that is no longer (or not now) in the tree: its cells are whole when its
  // header survived. A page whose cells are another table's is left to that table.
  auto scanImage = [&](Bytes pg, size_t hdr, rowFrom from) {
    leafAreas a = leafOf(pg, hdr, usable);
    if (!a.ok) return;
    size_t fit = 0;
    for (size_t c : a.cells) fit += rc.headerFits(pg, c, usable);
    if (!a.cells.empty() && fit * 2 < a.cells.size()) return;
    for (size_t c : a.cells) {
      found f;
      if (rc.decodeCell(pg, c, usable, f)) cands.push_back({from, std::move(f)});
    }
    for (auto& [s, size] : a.blocks) {
      rc.scanArea(pg, s, s + size, {{s, size}}, got);
      take(from);
    }
    // The gap, and for an emptied page (no cells: header reset) everything after the header.
    rc.scanArea(pg, a.ptrEnd, a.cells.empty() && a.blocks.empty() ? usable : a.contentStart, {}, got);
    take(from);
  };
  for (uint32_t t : trunks) {
    Bytes pg = asBytes(pageSlice(t));
    if (pg.size() < 8) continue;
    size_t n = std::min<size_t>(be32(pg, 4), (usable - 8) / 4);
    rc.scanArea(pg, 8 + 4 * n, usable, {}, got);
    take(rowFrom::Freelist);
  }
  std::vector<uint32_t> sortedLeaves(freeLeaves.begin(), freeLeaves.end());
  std::sort(sortedLeaves.begin(), sortedLeaves.end());
  for (uint32_t n : sortedLeaves)
    if (n != 1) scanImage(asBytes(pageSlice(n)), 0, rowFrom::Freelist);
  for (auto& op : oldPages)
    if (op.pgno != 1) scanImage(asBytes(oldPage(op)), 0, rowFrom::WalOld);

  // Live rows and their stale copies out; the same row found twice once, keeping the reading
  // that knows its row id.
  std::unordered_map<uint64_t, std::vector<size_t>> byVals;
  for (auto& [from, f] : cands) {
    if (f.rowidKnown && liveIDs.count(f.rowid)) continue;
    uint64_t h = valsHash(f.vals, sh.ipk);
    if (liveVals.count(h)) continue;
    bool dup = false;
    for (size_t i : byVals[h]) {
      SQLiteRow& o = rows[i];
      if (o.RowIDKnown && f.rowidKnown && o.RowID != f.rowid) continue;
      if (!o.RowIDKnown && f.rowidKnown) {
        o.RowID = f.rowid;
        o.RowIDKnown = true;
      }
      dup = true;
      break;
    }
    if (dup) continue;
    byVals[h].push_back(rows.size());
    SQLiteRow r;
    r.RowID = f.rowidKnown ? f.rowid : 0;
    r.RowIDKnown = f.rowidKnown;
    r.From = from;
    r.Vals = std::move(f.vals);
    rows.push_back(std::move(r));
  }
  std::vector<std::string> keys;
  for (auto& c : m.cols) keys.push_back(lowerText(c));
  for (auto& r : rows) {
    for (size_t j = 0; j < keys.size(); ++j) {
      sqlValue v = j < r.Vals.size() ? r.Vals[j] : sqlValue();
      if (int(j) == m.ipkIdx && r.RowIDKnown && std::holds_alternative<std::monostate>(v)) v = r.RowID;
      r.Cols[keys[j]] = std::move(v);
    }
    r.Cols["_rowid_"] = r.RowIDKnown ? sqlValue(r.RowID) : sqlValue();
  }
  return {};
}

}  // namespace kv
