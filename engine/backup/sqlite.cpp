// The SQLite 3 file format read directly. Every page number, cell pointer, payload size and
// overflow link comes from the file, so each is checked against the data before use, and each
// walk keeps a visited set so that a loop ends instead of spinning.
#include "engine/backup/sqlite.h"

#include "engine/backup/sqlite_cell.h"

#include <cerrno>
#include <cstdlib>
#include <cctype>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "engine/base/bytes.h"
#include "engine/base/port.h"
#include "engine/base/textcase.h"
#include "engine/base/utf16.h"
#include "engine/i18n/i18n.h"

namespace kv {

// Encoding 2 is decoded as UTF-16LE and 3 as UTF-16BE. Any other value, including 1 (UTF-8),
// copies the bytes as they stand.
std::string sqliteDecodeText(const uint8_t* p, size_t n, uint32_t enc) {
  if (enc == 2) return utf16leToUTF8(std::span<const uint8_t>(p, n));
  if (enc == 3) return utf16beToUTF8(std::span<const uint8_t>(p, n));
  return std::string(reinterpret_cast<const char*>(p), n);
}

namespace {

// Cap of 64 MiB on the payload size a cell declares. loadCellPayload refuses larger sizes, so a
// forged size cannot force a huge zero-filled buffer.
constexpr int64_t kMaxPayload = 64LL << 20;

std::string decodeText(const uint8_t* p, size_t n, uint32_t enc) { return sqliteDecodeText(p, n, enc); }

// Indexed by rowFrom's underlying value, so the order must match the enum: Table, Freeblock,
// Unallocated, Freelist, WalOld.
const char* const kFromNames[] = {"table", "freeblock", "unallocated", "freelist", "wal-old"};

// A record is a varint header length h (which counts itself), then serial-type varints up to
// offset h, then the values in the same order. Example: header 03 01 0F gives h=3 and types 1 (a
// one-byte integer) and 15 (a one-byte text).
std::vector<sqlValue> decodeRecord(const std::vector<uint8_t>& pay, uint32_t enc) {
  std::vector<sqlValue> out;
  if (pay.empty()) return out;
  const uint8_t* p = pay.data();
  const uint8_t* end = p + pay.size();
  uint64_t h = 0;
  // A header length past the payload yields no values at all.
  if (!readVarint(p, end, h) || h > pay.size()) return out;
  const uint8_t* hend = pay.data() + h;
  std::vector<uint64_t> types;
  // A type varint cut off at the header's end stops the list; the values decoded are those of the
  // types already read.
  while (p < hend) {
    uint64_t t;
    if (!readVarint(p, hend, t)) break;
    types.push_back(t);
  }
  size_t pos = h;
  bool stopped = false;  // a value ran past the record: later values that need bytes are empty
  out.reserve(types.size());
  for (uint64_t t : types) {
    // pos starts at h ≤ size and only grows after a successful check, so pay.size() - pos cannot
    // wrap.
    auto need = [&](uint64_t n) { return !stopped && n <= pay.size() - pos; };
    // Type 0 is NULL, and the reserved types 10 and 11 are also read as NULL.
    if (t == 0 || t == 10 || t == 11) {
      out.emplace_back();
    } else if (t <= 6) {
      // Byte widths by serial type: types 1 to 6 take 1, 2, 3, 4, 6 and 8 bytes.
      static const int sizes[] = {0, 1, 2, 3, 4, 6, 8};
      int n = sizes[t];
      if (!need(n)) {
        stopped = true;
        out.emplace_back();
        continue;
      }
      uint64_t u = 0;
      for (int i = 0; i < n; ++i) u = (u << 8) | pay[pos + i];
      // Sign extension of the big-endian value. Example: type 1 with byte 0xFF gives u=0xFF; bit 7
      // is set, the upper bits are filled, and the result is -1.
      if (n < 8 && (u >> (n * 8 - 1)) & 1) u |= ~uint64_t(0) << (n * 8);
      out.emplace_back(static_cast<int64_t>(u));
      pos += n;
    } else if (t == 7) {
      if (!need(8)) {
        stopped = true;
        out.emplace_back();
        continue;
      }
      // Type 7 is a big-endian IEEE double whose bits are copied unchanged.
      uint64_t u = be64(pay, pos);
      double d;
      std::memcpy(&d, &u, 8);
      out.emplace_back(d);
      pos += 8;
    } else if (t == 8 || t == 9) {
      // Types 8 and 9 are the constants 0 and 1 and use no payload bytes.
      out.emplace_back(int64_t(t - 8));
    } else {
      // From 12 up, even types are blobs and odd types are text, of (t-12)/2 bytes. Example: 18 is
      // a 3-byte blob and 19 a 3-byte text.
      uint64_t n = (t - 12) / 2;
      bool text = t & 1;
      if (!need(n)) {
        stopped = true;
        // A cut text or blob keeps its kind but is empty.
        if (text) out.emplace_back(std::string());
        else out.emplace_back(std::vector<uint8_t>());
        continue;
      }
      if (text) out.emplace_back(decodeText(pay.data() + pos, n, enc));
      else out.emplace_back(std::vector<uint8_t>(pay.begin() + pos, pay.begin() + pos + n));
      pos += n;
    }
  }
  return out;
}

// True when kw starts up and is not followed by an identifier character. "UNIQUE(" matches;
// "UNIQUE_ID" does not.
bool wholeWord(std::string_view up, std::string_view kw) {
  if (up.substr(0, kw.size()) != kw) return false;
  if (up.size() == kw.size()) return true;
  char c = up[kw.size()];
  return !(std::isalnum(static_cast<unsigned char>(c)) || c == '_');
}

}  // namespace

const char* rowFromName(rowFrom f) { return kFromNames[size_t(f)]; }

// Picks the log or the main file's superseded pages by inWal. The result is empty when pageSize is
// unset or a full page does not fit at off. The view points into walData or mainOld.
std::string_view SQLiteDB::oldPage(const sqliteOldPage& p) const {
  const std::vector<uint8_t>& b = p.inWal ? walData : mainOld;
  if (pageSize <= 0 || p.off > b.size() || b.size() - p.off < uint64_t(pageSize)) return {};
  return std::string_view(reinterpret_cast<const char*>(b.data()) + p.off, size_t(pageSize));
}

// Pages are numbered from 1, with page n at (n-1)*pageSize. With 4096-byte pages, page 3 starts at
// 8192. Page 0 and pages past the data give an empty view.
std::string_view SQLiteDB::pageSlice(uint32_t n) const {
  if (n == 0 || pageSize <= 0) return {};
  uint64_t off = uint64_t(n - 1) * uint64_t(pageSize);
  if (off + uint64_t(pageSize) > data.size()) return {};
  return std::string_view(reinterpret_cast<const char*>(data.data()) + off, size_t(pageSize));
}

namespace {

// The payload of a leaf cell whose P bytes start at page[start]; empty when it cannot be had.
bool loadCellPayload(const SQLiteDB& db, Bytes page, size_t start, uint64_t P, std::vector<uint8_t>& out) {
  // A zero size or one above kMaxPayload fails, and the caller skips the cell.
  if (P < 1 || P > uint64_t(kMaxPayload)) return false;
  const int64_t U = db.usableSize;
  // localPayload gives how much of the P bytes sits on the page itself, given the usable size.
  const uint64_t local = localPayload(P, U);
  if (start > page.size() || local > page.size() - start) return false;
  // The whole payload is on the page, so there is no overflow chain.
  if (local == P) {
    out.assign(page.begin() + start, page.begin() + start + local);
    return true;
  }
  // The output is zero-filled to P. Overflow pages fill it after the local part, whose last 4
  // bytes on the page name the first overflow page.
  out.assign(P, 0);
  std::memcpy(out.data(), page.data() + start, local);
  size_t filled = local;
  if (start + local + 4 <= page.size()) {
    uint32_t next = be32(page, start + local);
    std::unordered_set<uint32_t> seen;
    // The chain ends at page 0, once P bytes are filled, or when a page repeats.
    while (next != 0 && filled < P && seen.insert(next).second) {
      std::string_view pg = db.pageSlice(next);
      if (pg.empty() || U < 4) break;
      Bytes b(reinterpret_cast<const uint8_t*>(pg.data()), pg.size());
      // Each overflow page holds a 4-byte next-page number followed by up to U-4 payload bytes.
      // With U=4096, every page adds at most 4092 bytes.
      uint32_t nn = be32(b, 0);
      size_t n = std::min<uint64_t>(P - filled, uint64_t(U - 4));
      std::memcpy(out.data() + filled, b.data() + 4, n);
      filled += n;
      next = nn;
    }
  }
  // A broken chain leaves a shorter payload; decodeRecord then gives empty values for what lies
  // past its end.
  out.resize(filled);
  return true;
}

}  // namespace

// Appends the rows of every leaf page (type 13) reachable from root through interior table pages
// (type 5). Other page types are neither read nor descended. rows is not cleared here.
void SQLiteDB::scanTableBTree(uint32_t root, std::vector<SQLiteRow>& rows) const {
  std::unordered_set<uint32_t> visited;
  // Depth first with a stack of its own: a hostile file can chain pages as deep as it has pages.
  std::vector<uint32_t> stack{root};
  std::vector<uint32_t> kids;
  std::vector<uint8_t> pay;
  while (!stack.empty()) {
    uint32_t n = stack.back();
    stack.pop_back();
    // Pages already seen, or page 0, are skipped. Only pages inside the data are marked visited.
    if (n == 0 || visited.count(n)) continue;
    std::string_view pv = pageSlice(n);
    if (pv.empty()) continue;
    visited.insert(n);
    Bytes page(reinterpret_cast<const uint8_t*>(pv.data()), pv.size());
    // Page 1 begins with the 100-byte file header, so its b-tree header starts at offset 100.
    const size_t hdr = n == 1 ? 100 : 0;
    if (page.size() < hdr + 8) continue;
    const uint8_t type = page[hdr];
    // The cell count is at offset 3 of the b-tree header. The pointer array follows the header,
    // which is 12 bytes on interior pages (the right-most child sits at offset 8) and 8 bytes on
    // leaves.
    const size_t count = be16(page, hdr + 3);
    if (type == 5) {
      if (page.size() < hdr + 12) continue;
      kids.clear();
      for (size_t i = 0; i < count; ++i) {
        size_t ptr = hdr + 12 + 2 * i;
        if (ptr + 2 > page.size()) break;
        size_t cell = be16(page, ptr);
        // An interior cell starts with its 4-byte left child page; the rowid key after it is not
        // needed.
        if (cell + 4 <= page.size()) kids.push_back(be32(page, cell));
      }
      kids.push_back(be32(page, hdr + 8));
      // Pushed in reverse so the first child pops first, keeping children in rowid order. Kids
      // [7,9,4] are pushed as 4,9,7, and 7 is scanned next.
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    } else if (type == 13) {
      for (size_t i = 0; i < count; ++i) {
        size_t ptr = hdr + 8 + 2 * i;
        if (ptr + 2 > page.size()) break;
        size_t cell = be16(page, ptr);
        // Pointers into the page header or past the page are skipped.
        if (cell >= page.size() || cell < hdr + 8) continue;
        const uint8_t* p = page.data() + cell;
        const uint8_t* end = page.data() + page.size();
        uint64_t P, rid;
        // A leaf cell is a payload-size varint, a rowid varint, then the payload.
        if (!readVarint(p, end, P)) continue;
        if (p >= end || !readVarint(p, end, rid)) continue;
        if (!loadCellPayload(*this, page, size_t(p - page.data()), P, pay)) continue;
        SQLiteRow r;
        r.RowID = static_cast<int64_t>(rid);
        r.Vals = decodeRecord(pay, textEncoding);
        rows.push_back(std::move(r));
      }
    }
  }
}

engErr ParseSQLite(std::vector<uint8_t> bytes, SQLiteDB& db) {
  // db is reset first, so any error return leaves an empty database.
  db = SQLiteDB();
  static const char magic[16] = "SQLite format 3";  // with its zero byte
  if (bytes.size() < 100 || std::memcmp(bytes.data(), magic, 16) != 0)
    return engErr(L("유효한 SQLite 3 데이터베이스 파일이 아닙니다"));
  // The page size is big-endian at offset 16. The value 1 stands for 65536, which 16 bits cannot
  // hold.
  int64_t ps = be16(bytes, 16);
  if (ps == 1) ps = 65536;
  if (ps < 512 || (ps & (ps - 1)) != 0) return engErr(L("지원하지 않는 SQLite 페이지 크기입니다"));
  // Byte 20 is the reserved space at the end of each page. A 512-byte page with 40 reserved bytes
  // gives 472 usable and is rejected.
  int64_t usable = ps - bytes[20];
  if (usable < 480) return engErr(L("손상된 SQLite 예약 공간 정보입니다"));
  // The text encoding is at offset 56; 0 is read as UTF-8.
  uint32_t enc = be32(bytes, 56);
  if (enc == 0) enc = 1;
  db.data = std::move(bytes);
  db.pageSize = ps;
  db.usableSize = usable;
  db.textEncoding = enc;

  // The page count in the header is trusted only when written by a version that keeps it
  // (its change counter equals the version-valid-for number).
  const uint64_t hdrPages = be32(db.data, 24) == be32(db.data, 92) ? be32(db.data, 28) : 0;
  // Example: 4096-byte pages, a trusted count of 10 and a 36864-byte file (9 pages) mark it cut.
  // An untrusted count of 0 leaves only the whole-pages test.
  db.cut = db.data.size() % uint64_t(ps) != 0 || db.data.size() < hdrPages * uint64_t(ps);
  db.loadSchema();
  return {};
}

// The schema table is the b-tree at page 1. Its values are, in order, type, name, table name, root
// page and SQL text.
void SQLiteDB::loadSchema() {
  tables.clear();
  std::vector<SQLiteRow> rows;
  scanTableBTree(1, rows);
  for (auto& r : rows) {
    if (r.Vals.size() < 5) continue;
    auto text = [](const sqlValue& v) {
      auto* s = std::get_if<std::string>(&v);
      return s ? *s : std::string();
    };
    std::string type = text(r.Vals[0]), name = text(r.Vals[1]), sql = text(r.Vals[4]);
    int64_t root = 0;
    if (auto* i = std::get_if<int64_t>(&r.Vals[3])) root = *i;
    else if (auto* d = std::get_if<double>(&r.Vals[3]); d && std::isfinite(*d) && std::fabs(*d) < 9e18) root = int64_t(*d);
    // Only tables with a positive root page and a name are kept. The type is compared
    // case-insensitively.
    if (asciiLower(type) != "table" || root <= 0 || name.empty()) continue;
    sqliteTableMeta m;
    m.name = name;
    m.rootPage = static_cast<uint32_t>(root);
    std::vector<std::string> decl, defs;
    m.cols = parseCreateTableCols(sql, m.ipkIdx, &decl, &defs);
    for (auto& d : decl) m.affinity.push_back(sqlAffinity(d));
    for (auto& d : defs) {
      sqlValue v;
      m.hasDefault.push_back(sqlColumnDefault(d, v));
      m.defaults.push_back(std::move(v));
    }
    // A later schema row whose lower-cased name repeats replaces the earlier one.
    tables[lowerText(name)] = std::move(m);
  }
}

namespace {

// Reads at most kSQLiteMaxFile bytes of a file. ENOENT is told apart so that a missing log is
// not an error.
engErr readCapped(const std::string& path, std::vector<uint8_t>& buf, bool& missing) {
  missing = false;
  int fd = openFd(path, O_RDONLY);
  if (fd < 0) {
    // missing only tells ENOENT apart; the error is still returned.
    missing = errno == ENOENT;
    return engErr(path + ": " + std::strerror(errno));
  }
  uint8_t chunk[1 << 16];
  for (;;) {
    // Reads shrink to what remains under kSQLiteMaxFile, counting bytes already in buf, so a
    // larger file stops at the cap without an error.
    size_t want = std::min<int64_t>(sizeof chunk, kSQLiteMaxFile - int64_t(buf.size()));
    if (want == 0) break;
    int64_t n = readFd(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before closeFd can change it.
      int e = errno;
      closeFd(fd);
      return engErr(path + ": " + std::strerror(e));
    }
    if (n == 0) break;
    buf.insert(buf.end(), chunk, chunk + n);
  }
  closeFd(fd);
  return {};
}

}  // namespace

engErr OpenSQLiteFile(const std::string& path, SQLiteDB& db, const std::string& walPath) {
  std::vector<uint8_t> buf;
  bool missing;
  if (engErr e = readCapped(path, buf, missing)) return e;
  if (engErr e = ParseSQLite(std::move(buf), db)) return e;
  // The log is read only, as any reader without write access would read it: no shared-memory
  // index is created and nothing is checkpointed. An unreadable log leaves the file's pages.
  std::vector<uint8_t> wal;
  // A log that is missing, unreadable or empty is ignored, and the database keeps the main file's
  // pages.
  if (!readCapped(walPath.empty() ? path + "-wal" : walPath, wal, missing) && !wal.empty()) db.applyWAL(std::move(wal));
  return {};
}

bool SQLiteDB::HasTable(std::string_view name) const { return tables.count(lowerText(name)) != 0; }

// Values are matched to the declared columns by position. A record with fewer values than columns
// gives NULL for the rest.
engErr SQLiteDB::ReadTable(std::string_view name, std::vector<SQLiteRow>& rows) const {
  rows.clear();
  auto it = tables.find(lowerText(name));
  if (it == tables.end()) return engErr(L("테이블을 찾을 수 없습니다: ") + std::string(name));
  const sqliteTableMeta& m = it->second;
  scanTableBTree(m.rootPage, rows);
  std::vector<std::string> keys;
  for (auto& c : m.cols) keys.push_back(lowerText(c));
  for (auto& r : rows) {
    for (size_t j = 0; j < keys.size(); ++j) {
      sqlValue v = j < r.Vals.size() ? r.Vals[j] : sqlValue();
      // A row-id alias column is stored as NULL in the record. For CREATE TABLE t(id INTEGER
      // PRIMARY KEY, x), rowid 5 with record [NULL,'a'] gives id=5.
      if (int(j) == m.ipkIdx && std::holds_alternative<std::monostate>(v)) v = r.RowID;
      r.Cols[keys[j]] = std::move(v);
    }
    // Set last, so it replaces any column whose lower-cased name is "_rowid_".
    r.Cols["_rowid_"] = r.RowID;
  }
  return {};
}

std::string stripSQLComments(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool sq = false, dq = false;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\'' && !dq) sq = !sq;
    else if (c == '"' && !sq) dq = !dq;
    else if (!sq && !dq && c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      size_t nl = s.find('\n', i + 2);
      i = nl == std::string_view::npos ? s.size() : nl + 1;
      out += ' ';
      continue;
    } else if (!sq && !dq && c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? s.size() : e + 2;
      out += ' ';
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// A name in [..], ".." or `..` yields the text up to the first closing mark: "[my col] INT" gives
// "my col". Otherwise the name runs to the first white space or '('. An unclosed quote falls to
// that rule and keeps the quote character.
std::string extractColIdent(std::string_view part) {
  part = trimSpace(part);
  if (part.empty()) return "";
  char open = part[0];
  char close = open == '[' ? ']' : (open == '"' || open == '`') ? open : 0;
  if (close) {
    size_t e = part.find(close, 1);
    if (e != std::string_view::npos) return std::string(part.substr(1, e - 1));
  }
  size_t e = part.find_first_of(" \t\r\n(");
  return std::string(part.substr(0, e));
}

// Expects upper-case text, and the order of tests decides: "FLOATING POINT" contains INT and is
// 'i'. An empty type is 'b'.
char sqlAffinity(std::string_view t) {
  auto has = [&](std::string_view k) { return t.find(k) != std::string_view::npos; };
  if (has("INT")) return 'i';
  if (has("CHAR") || has("CLOB") || has("TEXT")) return 't';
  if (t.empty() || has("BLOB")) return 'b';
  if (has("REAL") || has("FLOA") || has("DOUB")) return 'r';
  return 'n';
}

namespace {

// The declared type of a column definition (upper-cased, white space reduced): the words after
// the name up to the first constraint keyword.
std::string declaredType(std::string_view up, size_t nameLen) {
  // The name length is clamped, so a long one gives an empty type.
  std::string_view rest = up.substr(std::min(nameLen, up.size()));
  size_t cut = rest.size();
  for (std::string_view kw : {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT", "COLLATE",
                              "REFERENCES", "GENERATED", "AS"}) {
    // For each keyword, its first whole-word match; the cut is the earliest of them all. For "AGE
    // INTEGER NOT NULL DEFAULT 0" with nameLen 3, the cut falls at NOT, giving "INTEGER".
    for (size_t at = rest.find(kw); at != std::string_view::npos; at = rest.find(kw, at + 1)) {
      // Both sides must be non-identifier characters, so "ASCII TEXT" is not cut at AS.
      bool before = at == 0 || !(std::isalnum(static_cast<unsigned char>(rest[at - 1])) || rest[at - 1] == '_');
      size_t e = at + kw.size();
      bool after = e >= rest.size() || !(std::isalnum(static_cast<unsigned char>(rest[e])) || rest[e] == '_');
      if (before && after) {
        cut = std::min(cut, at);
        break;
      }
    }
  }
  return std::string(trimSpace(rest.substr(0, cut)));
}

}  // namespace

std::vector<std::string> parseCreateTableCols(std::string_view sqlIn, int& ipkIdx, std::vector<std::string>* decl,
                                              std::vector<std::string>* defs) {
  ipkIdx = -1;
  if (decl) decl->clear();
  if (defs) defs->clear();
  std::vector<std::string> cols;
  std::string sql = stripSQLComments(sqlIn);
  // The text between the first '(' and the last ')' holds the definitions; without both there are
  // no columns.
  size_t a = sql.find('('), b = sql.rfind(')');
  if (a == std::string::npos || b == std::string::npos || b <= a) return cols;
  std::string_view area(sql.data() + a + 1, b - a - 1);
  std::vector<std::string_view> parts;
  int depth = 0;
  bool sq = false, dq = false, bq = false;
  size_t from = 0;
  for (size_t i = 0; i < area.size(); ++i) {
    char c = area[i];
    if (c == '\'' && !dq && !bq) sq = !sq;
    else if (c == '"' && !sq && !bq) dq = !dq;
    else if (c == '`' && !sq && !dq) bq = !bq;
    else if (sq || dq || bq) continue;
    else if (c == '(') ++depth;
    else if (c == ')') depth = depth > 0 ? depth - 1 : 0;
    else if (c == ',' && depth == 0) {
      parts.push_back(trimSpace(area.substr(from, i - from)));
      from = i + 1;
    }
  }
  if (auto last = trimSpace(area.substr(from)); !last.empty()) parts.push_back(last);
  for (auto part : parts) {
    if (part.empty()) continue;
    std::string up;
    bool space = false;
    for (char c : part) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        space = true;
        continue;
      }
      // White space runs become one space, and leading and trailing runs are dropped.
      if (space && !up.empty()) up += ' ';
      space = false;
      up += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    }
    bool constraint = false;
    // Parts starting with a table-constraint keyword are skipped. Because of the whole-word test,
    // a column named unique_id stays a column.
    for (std::string_view kw : {"PRIMARY KEY", "UNIQUE", "CHECK", "FOREIGN KEY", "CONSTRAINT"})
      if (wholeWord(up, kw)) constraint = true;
    if (constraint) continue;
    std::string name = extractColIdent(part);
    if (name.empty()) continue;
    // The index counts columns, not parts. Each later match overwrites an earlier one.
    if (up.find("INTEGER PRIMARY KEY") != std::string::npos || up.find("INT PRIMARY KEY") != std::string::npos)
      ipkIdx = int(cols.size());
    if (decl) {
      // The name's length in the upper-cased text: quoted names keep their quotes there.
      std::string_view tp = trimSpace(part);
      size_t nl = name.size();
      // Quotes are kept in the upper-cased text, so the name spans two more characters there. In
      // "Full Name" TEXT, the name is 9 characters and nl is 11, so the type read is "TEXT".
      if (!tp.empty() && (tp[0] == '[' || tp[0] == '"' || tp[0] == '`') && tp.size() >= name.size() + 2) nl += 2;
      decl->push_back(declaredType(up, nl));
    }
    // defs keeps the text as written, so DEFAULT literals keep their case.
    if (defs) defs->emplace_back(part);
    cols.push_back(std::move(name));
  }
  return cols;
}

bool sqlColumnDefault(std::string_view def, sqlValue& v) {
  v = sqlValue();
  // Find the keyword outside quotes.
  size_t at = std::string_view::npos;
  bool sq = false, dq = false, bq = false;
  for (size_t i = 0; i < def.size(); ++i) {
    char c = def[i];
    if (c == '\'' && !dq && !bq) sq = !sq;
    else if (c == '"' && !sq && !bq) dq = !dq;
    else if (c == '`' && !sq && !dq) bq = !bq;
    else if (!sq && !dq && !bq && i + 7 <= def.size() && asciiLower(std::string(def.substr(i, 7))) == "default" &&
             (i == 0 || !(std::isalnum(static_cast<unsigned char>(def[i - 1])) || def[i - 1] == '_')) &&
             (i + 7 == def.size() || !(std::isalnum(static_cast<unsigned char>(def[i + 7])) || def[i + 7] == '_'))) {
      at = i + 7;
      break;
    }
  }
  if (at == std::string_view::npos) return false;
  std::string_view r = trimSpace(def.substr(at));
  // Wrapping parentheses are peeled from the outside in, up to the last ')': "((5))" gives 5. A
  // '(' with no ')' fails.
  while (!r.empty() && r[0] == '(') {
    size_t e = r.rfind(')');
    if (e == std::string_view::npos) return false;
    r = trimSpace(r.substr(1, e - 1));
  }
  if (r.empty()) return false;
  // Quoted text ends at the first lone quote, and a doubled quote inside gives one: 'it''s' gives
  // it's. An unclosed quote fails.
  if (r[0] == '\'') {
    std::string t;
    for (size_t i = 1; i < r.size(); ++i) {
      if (r[i] != '\'') {
        t += r[i];
        continue;
      }
      if (i + 1 < r.size() && r[i + 1] == '\'') {
        t += '\'';
        ++i;
        continue;
      }
      v = t;
      return true;
    }
    return false;
  }
  size_t end = r.find_first_of(" \t\r\n,");
  std::string tok = asciiLower(std::string(r.substr(0, end)));
  // NULL counts as a constant default, and v stays NULL.
  if (tok == "null") return true;
  if (tok == "true" || tok == "false") {
    v = int64_t(tok == "true");
    return true;
  }
  // x'..' needs an even number of hex digits, so its token length is odd: x'0aff' is 7 characters
  // and gives bytes 0x0a 0xff. The token is lower-cased, so hex sees only lower-case letters.
  if ((tok[0] == 'x') && tok.size() >= 3 && tok[1] == '\'' && tok.back() == '\'' && tok.size() % 2 == 1) {
    std::vector<uint8_t> b;
    for (size_t i = 2; i + 1 < tok.size(); i += 2) {
      auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
      if (!std::isxdigit(static_cast<unsigned char>(tok[i])) || !std::isxdigit(static_cast<unsigned char>(tok[i + 1]))) return false;
      b.push_back(uint8_t(hex(tok[i]) * 16 + hex(tok[i + 1])));
    }
    v = std::move(b);
    return true;
  }
  char* e = nullptr;
  errno = 0;
  // Integers are tried first, so "42" stays an integer. An out-of-range integer sets errno and
  // falls to the real parse, as does "1e3", which gives 1000.0. Names such as current_timestamp
  // fail both and return false.
  long long i = std::strtoll(tok.c_str(), &e, 10);
  if (e && *e == 0 && errno == 0 && !tok.empty()) {
    v = int64_t(i);
    return true;
  }
  double d = std::strtod(tok.c_str(), &e);
  if (e && *e == 0 && !tok.empty() && std::isfinite(d)) {
    v = d;
    return true;
  }
  return false;
}

std::string sqlText(const sqlValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  // Blob bytes are taken as text exactly as they are.
  if (auto* b = std::get_if<std::vector<uint8_t>>(&v)) return std::string(b->begin(), b->end());
  return "";
}

int64_t sqlInt(const sqlValue& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) {
    if (!std::isfinite(*d)) return 0;
    // 9.2e18 lies just under the int64 limits, so larger reals clamp instead of converting out of
    // range. 1e19 gives INT64_MAX, and -3.9 truncates to -3.
    if (*d >= 9.2e18) return INT64_MAX;
    if (*d <= -9.2e18) return INT64_MIN;
    return int64_t(*d);
  }
  return 0;
}

bool sqlIsNumber(const sqlValue& v) { return std::holds_alternative<int64_t>(v) || std::holds_alternative<double>(v); }

const sqlValue& sqlCol(const SQLiteRow& r, const std::string& lowerName) {
  // A static NULL keeps the returned reference valid for missing columns. lowerName must already
  // be lower-cased, as Cols keys are.
  static const sqlValue none;
  auto it = r.Cols.find(lowerName);
  return it == r.Cols.end() ? none : it->second;
}

}  // namespace kv
