// Document, archive and program formats: their records, and the carvers that follow each
// container's own structure to its end. Every walk reads through the candidate's window
// (bounded by the record's limit and budget) and counts its entries; the ZIP and PDF carvers
// find end markers by searching, and the window's memory of where a pattern is absent keeps
// close candidates from searching the same bytes twice.
//   PDF: "%PDF-1.x" header; objects "n g obj"; every save (and every incremental update
//        appended to it) ends with "%%EOF". An update starts with an object number or "xref".
//   ZIP: local entries "PK\3\4" (30-byte header: version 4, flags 6, method 8, compressed
//        size 18, name length 26, extra length 28), then the central directory ("PK\1\2",
//        46-byte headers) and the end record "PK\5\6" (22 bytes: directory size 12, directory
//        offset 16, comment length 20). Offsets are relative to the archive's first byte.
//   OLE: 512-byte header (sector shift 30, allocation-table sector count 44, first directory
//        sector 48, first extension sector 68, first 109 table sectors at 76); sector n lies at
//        (n + 1) × sector size; directory entries are 128 bytes with a UTF-16 name and its
//        byte length (including the terminator) at 64.
//   7z:  32-byte signature header: next-header offset (64) at 12 and size (64) at 20 after it.
// All integers are little-endian.
#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

#include <zlib.h>

#include "engine/formats/formats.h"

namespace kv {

namespace {

constexpr int kMaxPDFEnds = 64;
constexpr int kMaxZIPEntries = 200000;
constexpr int64_t kZIPEndSearch = 256 << 20;
constexpr int kMaxEndHits = 32;
constexpr int64_t kMaxCentralDir = 0x3FFFFF;
constexpr size_t kMaxNameBytes = 64 << 10;
constexpr int kMaxExtSectors = 10000;
constexpr int kMaxDirSectors = 64;
constexpr int64_t k7zMaxSum = (int64_t(1) << 36) - 33;
constexpr int64_t k7zMaxEndHeader = 16 << 20;

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Whether the last "startxref" before `end` names a cross-reference section that belongs to
// this document: a table ("xref") or stream ("n g obj") at that offset from the document's
// first byte, which runs on to that same "startxref" (a table's entries and trailer, or the
// stream's stated length). A cut copy of a document followed later by the whole one passes
// the first test, never the second: its section runs into the bytes after the cut.
bool xrefAgrees(win& w, int64_t end) {
  const int64_t from = std::max<int64_t>(0, end - 1024);
  auto t = w.at(from, end - from);
  if (!t) return false;
  std::string_view tail(reinterpret_cast<const char*>(t->data()), t->size());
  size_t k = tail.rfind("startxref");
  if (k == std::string_view::npos) return false;
  const int64_t sx = from + int64_t(k);
  size_t i = k + 9;
  while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\r' || tail[i] == '\n' || tail[i] == '\t')) ++i;
  int64_t n = 0;
  size_t digits = 0;
  for (; i < tail.size() && tail[i] >= '0' && tail[i] <= '9' && digits < 12; ++i, ++digits) n = n * 10 + (tail[i] - '0');
  if (digits == 0 || n <= 0 || n >= sx) return false;
  auto x = w.at(n, std::min<int64_t>(sx - n, 4096));
  if (!x) return false;
  std::string_view xs(reinterpret_cast<const char*>(x->data()), x->size());
  auto num = [&](size_t& j, int64_t& v) {
    const size_t d = j;
    v = 0;
    while (j < xs.size() && xs[j] >= '0' && xs[j] <= '9' && j - d < 12) v = v * 10 + (xs[j++] - '0');
    return j > d;
  };
  auto space = [&](size_t& j) {
    while (j < xs.size() && (xs[j] == ' ' || xs[j] == '\r' || xs[j] == '\n' || xs[j] == '\t')) ++j;
  };
  constexpr int64_t kTrailerMax = 64 << 10;
  if (xs.substr(0, 4) == "xref") {
    // Subsections "first count" of 20-byte entries, then the trailer before "startxref".
    int64_t at = n + 4;
    for (int sub = 0; sub < 100000; ++sub) {
      auto h = w.at(at, std::min<int64_t>(64, sx - at));
      if (!h) return false;
      std::string_view hs(reinterpret_cast<const char*>(h->data()), h->size());
      size_t j = 0;
      while (j < hs.size() && (hs[j] == ' ' || hs[j] == '\r' || hs[j] == '\n')) ++j;
      if (hs.substr(j, 7) == "trailer") return sx - (at + int64_t(j)) <= kTrailerMax;
      int64_t first = 0, count = 0;
      size_t d = j;
      while (j < hs.size() && hs[j] >= '0' && hs[j] <= '9') first = first * 10 + (hs[j++] - '0');
      if (j == d || j >= hs.size() || hs[j] != ' ') return false;
      ++j;
      d = j;
      while (j < hs.size() && hs[j] >= '0' && hs[j] <= '9' && j - d < 9) count = count * 10 + (hs[j++] - '0');
      if (j == d) return false;
      while (j < hs.size() && (hs[j] == ' ' || hs[j] == '\r' || hs[j] == '\n')) ++j;
      at += int64_t(j) + count * 20;
      if (at >= sx) return false;
    }
    return false;
  }
  // "12 0 obj << … /Length L … >> stream": the stream's data, then at most a trailer's worth.
  size_t j = 0;
  int64_t v = 0;
  if (!num(j, v) || j >= xs.size() || xs[j] != ' ') return false;
  space(j);
  if (!num(j, v)) return false;
  space(j);
  if (xs.substr(j, 3) != "obj") return false;
  size_t L = xs.find("/Length", j);
  if (L == std::string_view::npos) return false;
  L += 7;
  space(L);
  int64_t len = 0;
  if (!num(L, len)) return false;
  return sx - n <= len + kTrailerMax;
}

}  // namespace

carveResult carvePDF(win& w) {
  carveResult fail;
  auto h = w.at(0, 2048);
  if (!h) return fail;
  if (((*h)[5] != '1' && (*h)[5] != '2') || (*h)[6] != '.') return fail;
  std::string_view hs(reinterpret_cast<const char*>(h->data()), h->size());
  if (!contains(hs, " obj") && !contains(hs, "\nobj") && !contains(hs, "\robj")) return fail;
  int64_t end = -1, from = 5;
  for (int k = 0; k < kMaxPDFEnds; ++k) {
    int64_t p = w.find("%%EOF", from, w.limit);
    if (p < 0) break;
    end = p + 5;
    if (auto t = w.at(end, 2)) {
      if ((*t)[0] == '\r' && (*t)[1] == '\n') end += 2;
      else if ((*t)[0] == '\n' || (*t)[0] == '\r') end += 1;
    } else if (auto t1 = w.at(end, 1); t1 && ((*t1)[0] == '\n' || (*t1)[0] == '\r')) {
      end += 1;
    }
    auto t = w.at(end, 32);
    if (!t) break;
    size_t i = 0;
    while (i < t->size() && ((*t)[i] == ' ' || (*t)[i] == '\t' || (*t)[i] == '\r' || (*t)[i] == '\n')) ++i;
    bool more = i < t->size() && (((*t)[i] >= '0' && (*t)[i] <= '9') || hasAt(*t, i, "xref"));
    if (!more) break;
    from = end;
  }
  if (end < 0) {
    // No end marker: a cut document still counts up to where another file starts.
    const int64_t next = w.nextStart(512, w.limit);
    if (next <= 0) return fail;
    carveResult r = carvedAs(next, "pdf", 2);
    r.cut = true;
    r.whole = false;
    r.sure = next;
    return r;
  }
  // The end marker found may be another document's: where another file starts inside the
  // span, the document ends there unless its cross-reference section proves the span its own.
  {
    const int64_t next = w.nextStart(512, end);
    if (next > 0 && !xrefAgrees(w, end)) {
      carveResult r = carvedAs(next, "pdf", 2);
      r.cut = true;
      r.whole = false;
      r.sure = next;
      return r;
    }
  }
  return carvedAs(end, "pdf");
}

carveResult carveZIP(win& w) {
  carveResult fail;
  auto h = w.at(0, 30);
  if (!h) return fail;
  uint16_t ver = le16(*h, 4), method = le16(*h, 8), nameLen = le16(*h, 26), extraLen = le16(*h, 28);
  static const std::set<uint16_t> methods = {0, 8, 9, 12, 14, 93, 95, 98, 99};
  if (ver > 63 || nameLen < 1 || nameLen > 1024 || !methods.count(method)) return fail;
  std::string mimetype;
  {
    uint32_t csize = le32(*h, 18);
    auto nm = w.at(30, nameLen);
    if (nm && method == 0 && nameLen == 8 && std::memcmp(nm->data(), "mimetype", 8) == 0) {
      if (auto m = w.at(30 + nameLen + extraLen, std::min<int64_t>(csize, 64))) mimetype.assign(m->begin(), m->end());
    }
  }
  // Hop from local header to local header; the compressed data is never read.
  int64_t pos = 0;
  for (int k = 0;; ++k) {
    if (k >= kMaxZIPEntries) break;
    auto e = w.at(pos, 30);
    if (!e) return fail;
    if (!hasAt(*e, 0, "PK")) return fail;
    uint8_t a = (*e)[2], b = (*e)[3];
    if ((a == 1 && b == 2) || (a == 5 && b == 6)) break;
    if (a != 3 || b != 4) return fail;
    uint32_t csize = le32(*e, 18);
    if ((le16(*e, 6) & 8) || csize == 0xFFFFFFFFu) break;
    pos += 30 + int64_t(le16(*e, 26)) + le16(*e, 28) + csize;
  }
  // The end record is found by searching: entries with trailing descriptors cannot be hopped.
  const int64_t to = std::min(w.limit, pos + kZIPEndSearch);
  int64_t endAt = -1;
  uint32_t cdOff = 0, cdSize = 0;
  uint16_t comment = 0;
  int64_t from = pos;
  for (int k = 0; k < kMaxEndHits; ++k) {
    int64_t hit = w.find(std::string_view("PK\x05\x06", 4), from, to);
    if (hit < 0) return fail;
    auto r = w.at(hit, 22);
    if (!r) return fail;
    cdSize = le32(*r, 12);
    cdOff = le32(*r, 16);
    comment = le16(*r, 20);
    const int64_t cdEnd = int64_t(cdOff) + int64_t(cdSize);
    bool match = hit == cdEnd;
    // The directory the end record names must be there: an end record of another archive
    // further on can agree on its numbers by chance, not on its contents.
    if (match && cdSize > 0) {
      auto c = w.at(cdOff, 4);
      match = c && hasAt(*c, 0, "PK\x01\x02");
    }
    if (!match && cdOff == 0xFFFFFFFFu && hit >= 20) {
      // The offsets are in the ZIP64 end record the locator names (from this archive's first
      // byte), and that record's directory must end where the record starts.
      auto loc = w.at(hit - 20, 20);
      const uint64_t at64 = loc && hasAt(*loc, 0, "PK\x06\x07") ? le64(*loc, 8) : UINT64_MAX;
      if (at64 < uint64_t(hit)) {
        auto r64 = w.at(int64_t(at64), 56);
        match = r64 && hasAt(*r64, 0, "PK\x06\x06") && le64(*r64, 40) <= at64 && le64(*r64, 48) == at64 - le64(*r64, 40);
      }
    }
    if (!match && hit >= 20) {
      // A ZIP64 archive puts its own end record and a 20-byte locator between the directory
      // and this record, even when the 32-bit fields still hold the real offsets (a zip
      // written from a stream does this); the locator names where that end record starts.
      auto loc = w.at(hit - 20, 20);
      match = loc && hasAt(*loc, 0, "PK\x06\x07") && le64(*loc, 8) == uint64_t(cdEnd);
      // …and that record must be there, counted from this archive's first byte.
      if (match) {
        auto r64 = w.at(cdEnd, 4);
        match = r64 && hasAt(*r64, 0, "PK\x06\x06");
      }
    }
    if (match) {
      endAt = hit;
      break;
    }
    from = hit + 4;
  }
  if (endAt < 0) return fail;
  int64_t size = endAt + 22 + comment;

  std::vector<std::string> names;
  if (cdOff != 0xFFFFFFFFu && cdSize <= kMaxCentralDir && cdSize > 0) {
    if (auto cd = w.at(cdOff, cdSize)) {
      size_t total = 0;
      for (size_t p = 0; p + 46 <= cd->size() && total < kMaxNameBytes;) {
        if (!hasAt(*cd, p, "PK\x01\x02")) break;
        size_t nl = le16(*cd, p + 28), xl = le16(*cd, p + 30), cl = le16(*cd, p + 32);
        if (p + 46 + nl > cd->size()) break;
        names.emplace_back(reinterpret_cast<const char*>(cd->data() + p + 46), nl);
        total += nl;
        p += 46 + nl + xl + cl;
      }
    }
  }
  auto anyName = [&](std::string_view s) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return contains(n, s); });
  };
  if (contains(mimetype, "hwp+zip") || anyName("Contents/section0.xml")) return carvedAs(size, "hwpx");
  if (anyName("word/document.xml")) return carvedAs(size, "docx");
  if (anyName("xl/workbook.xml")) return carvedAs(size, "xlsx");
  if (anyName("ppt/presentation.xml")) return carvedAs(size, "pptx");
  if (contains(mimetype, "opendocument.text")) return carvedAs(size, "odt");
  if (contains(mimetype, "opendocument.spreadsheet")) return carvedAs(size, "ods");
  if (contains(mimetype, "opendocument.presentation")) return carvedAs(size, "odp");
  if (contains(mimetype, "epub")) return carvedAs(size, "epub");
  if (anyName("AndroidManifest.xml")) return carvedAs(size, "apk");
  return carvedAs(size, "zip");
}

// Directory entries: a name of at most 32 UTF-16 units with its byte length (terminator
// included) at 64, and the object type at 66 (0 unused, 1 storage, 2 stream, 5 root). The
// directory's first entry is the root.
static bool dirSectorOK(Bytes d, bool first) {
  for (size_t e = 0; e + 128 <= d.size(); e += 128) {
    const uint8_t type = d[e + 66];
    const uint16_t nl = le16(d, e + 64);
    if (type > 5 || (type != 0 && (nl < 2 || nl > 64 || nl % 2))) return false;
    if (first && e == 0 && type != 5) return false;
  }
  return true;
}

carveResult carveOLE(win& w) {
  carveResult fail;
  auto hb = w.at(0, 512);
  if (!hb) return fail;
  std::vector<uint8_t> h(hb->begin(), hb->end());
  uint16_t shift = le16(h, 30);
  if (shift != 9 && shift != 12) return fail;
  const int64_t S = int64_t(1) << shift;
  const int64_t per = S / 4;
  const uint32_t N = le32(h, 44);
  if (N < 1 || N > 131072) return fail;
  if (int64_t(N) * per * S > 2 * w.limit) return fail;
  auto secPos = [&](uint64_t n) { return int64_t(n + 1) * S; };

  std::vector<uint32_t> fatSecs;
  fatSecs.reserve(N);
  for (int i = 0; i < 109 && fatSecs.size() < N; ++i) fatSecs.push_back(le32(h, 76 + size_t(i) * 4));
  uint32_t ext = le32(h, 68);
  int64_t furthest = 0;  // the highest sector a table was read from
  for (int k = 0; k < kMaxExtSectors && fatSecs.size() < N && ext < 0xFFFFFFFAu; ++k) {
    furthest = std::max<int64_t>(furthest, ext);
    auto e = w.at(secPos(ext), S);
    if (!e) return fail;
    for (int64_t i = 0; i < per - 1 && fatSecs.size() < N; ++i) fatSecs.push_back(le32(*e, size_t(i) * 4));
    ext = le32(*e, size_t(S - 4));
  }

  const uint64_t maxSec = uint64_t(w.limit / S);
  std::vector<uint32_t> fat;
  fat.reserve(fatSecs.size() * size_t(per));
  for (uint32_t fs : fatSecs) {
    if (fs >= 0xFFFFFFFAu || fs >= maxSec) return fail;
    furthest = std::max<int64_t>(furthest, fs);
    auto b = w.at(secPos(fs), S);
    if (!b) return fail;
    for (int64_t i = 0; i < per; ++i) fat.push_back(le32(*b, size_t(i) * 4));
  }
  int64_t last = -1;
  for (int64_t i = int64_t(fat.size()) - 1; i >= 0; --i)
    if (fat[size_t(i)] != 0xFFFFFFFFu) {
      last = i;
      break;
    }
  if (last < 0) return fail;
  int64_t size = (last + 2) * S;
  // The allocation table marks its own sectors; where it does not, the table read is not this
  // file's (a cut file, or sectors since reused), and the size it gives is not backed.
  bool selfMarked = true;
  for (uint32_t fs : fatSecs) selfMarked = selfMarked && fs < fat.size() && fat[fs] == 0xFFFFFFFDu;

  std::set<std::string> names;
  uint32_t ds = le32(h, 48);
  bool dirRead = false;
  for (int k = 0; k < kMaxDirSectors && ds < fat.size(); ++k) {
    auto d = w.at(secPos(ds), S);
    // A sector that does not hold directory entries is not this file's directory (a cut file
    // reads whatever follows it there): it backs nothing, and neither do the sectors after it.
    if (!d || !dirSectorOK(*d, k == 0)) break;
    dirRead = true;
    furthest = std::max<int64_t>(furthest, ds);
    for (int64_t e = 0; e + 128 <= S; e += 128) {
      uint16_t nl = le16(*d, size_t(e + 64));
      if (nl < 2 || nl > 64) continue;
      std::string n;
      for (int u = 0; u < nl / 2 - 1; ++u) {
        uint16_t c = le16(*d, size_t(e + u * 2));
        // Property-set streams carry a leading control character ("\5HwpSummaryInformation").
        if (n.empty() && c < 0x20) continue;
        n += c < 0x80 ? char(c) : '?';
      }
      names.insert(n);
    }
    ds = fat[ds];
  }
  auto has = [&](const char* n) { return names.count(n) > 0; };
  const char* kind = "ole";
  if (has("WordDocument")) kind = "doc";
  else if (has("Workbook") || has("Book")) kind = "xls";
  else if (has("PowerPoint Document")) kind = "ppt";
  else if ((has("FileHeader") && has("BodyText")) || has("HwpSummaryInformation")) kind = "hwp";
  else if (has("__properties_version1.0")) kind = "msg";
  else if (has("Catalog")) kind = "db";
  carveResult r = carvedAs(size, kind);
  // Only the sectors of the tables were read: the streams' sectors between and after them are
  // taken on trust, and the sweep tests them again.
  r.whole = false;
  r.sure = std::min(size, (furthest + 2) * S);
  if (!selfMarked) {
    r.doubt = true;
    r.sure = 512;
  } else if (!dirRead) {
    // The tables hold but the directory is gone: only the header and the table sectors that
    // follow it without a gap are known to be this file's; the sweep looks at the rest again,
    // so a file that starts there cuts this one.
    std::set<uint32_t> tables(fatSecs.begin(), fatSecs.end());
    int64_t run = 0;
    while (tables.count(uint32_t(run))) ++run;
    r.doubt = true;
    r.sure = std::min(size, (run + 1) * S);
  }
  return r;
}

carveResult carve7z(Bytes b, int64_t diskLeft) {
  carveResult r;
  if (b.size() < 28 || b[6] != 0) return r;
  uint64_t off = le64(b, 12), sz = le64(b, 20);
  if (off > uint64_t(k7zMaxSum) || sz > uint64_t(k7zMaxSum)) return r;
  int64_t sum = int64_t(off + sz);
  if (sum < 1 || sum > k7zMaxSum || sum + 32 > diskLeft) return r;
  return carvedAs(sum + 32, "7z");
}

carveResult carve7zChecked(win& w) {
  carveResult fail;
  auto h = w.at(0, 32);
  if (!h) return fail;
  carveResult r = carve7z(*h, w.disk ? w.disk->Size() - w.base : 0);
  if (!r.ok) return r;
  // The start header's CRC covers bytes 12..31; the CRC at 28 covers the header at the end.
  // Both agreeing is the only proof that the stated size is this archive's.
  const uint64_t off = le64(*h, 12), sz = le64(*h, 20);
  const uint32_t startCRC = le32(*h, 8), endCRC = le32(*h, 28);
  bool ok = uint32_t(crc32(0, h->data() + 12, 20)) == startCRC;
  if (ok) {
    auto e = sz <= uint64_t(k7zMaxEndHeader) ? w.at(32 + int64_t(off), int64_t(sz)) : std::nullopt;
    ok = e && uint32_t(crc32(0, e->data(), uInt(e->size()))) == endCRC;
  }
  if (!ok) {
    r.whole = false;
    r.doubt = true;
    r.sure = 32;
  }
  return r;
}

namespace {

using namespace std::string_view_literals;
constexpr int64_t MiB = 1 << 20;
constexpr int64_t GiB = int64_t(1) << 30;

bool pdfVersion(Bytes b) { return b.size() >= 7 && (b[5] == '1' || b[5] == '2') && b[6] == '.'; }
// A local header whose version, method and name length are those of a real archive.
bool zipHeadSane(Bytes b) {
  if (b.size() < 30) return false;
  const uint16_t ver = le16(b, 4), method = le16(b, 8), nameLen = le16(b, 26);
  const bool known = method == 0 || method == 8 || method == 9 || method == 12 || method == 14 || method == 93 ||
                     method == 95 || method == 98 || method == 99;
  return ver <= 63 && nameLen >= 1 && nameLen <= 1024 && known;
}

constexpr Sig kZipEntry{"PK\x03\x04"sv}, kOLE{"\xD0\xCF\x11\xE0"sv};

constexpr Format kDocuments[] = {
    {.ext = "pdf", .cat = CatDocuments, .head = {{"%PDF"sv}}, .sweep = {"%PDF-"sv}, .strong = {"%PDF-"sv, 0, pdfVersion},
     .carve = carvePDF, .limit = 300 * MiB, .budget = 332 * MiB},
    {.ext = "zip", .cat = CatArchives, .head = {kZipEntry, {"PK\x05\x06"sv}}, .sweep = kZipEntry,
     .strong = {"PK\x03\x04"sv, 0, zipHeadSane}, .carve = carveZIP, .yields = "hwpx docx xlsx pptx odt ods odp epub apk",
     .limit = 4 * GiB, .budget = 4 * GiB + 32 * MiB},
    // Most of a compound file's sectors are data: the walk reads only its tables, in small reads.
    {.ext = "ole", .cat = CatDocuments, .flags = FmtCarvedCatOnly, .sweep = {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv},
     .strong = {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv}, .carve = carveOLE, .yields = "doc xls ppt hwp msg db",
     .limit = 2 * GiB, .budget = 96 * MiB, .minRead = 64 << 10},
    // The header at the end is read only to check its CRC; the packed data between is not.
    {.ext = "7z", .cat = CatArchives, .head = {{"7z\xBC\xAF"sv}}, .sweep = {"7z\xBC\xAF\x27\x1C"sv},
     .strong = {"7z\xBC\xAF\x27\x1C"sv}, .carve = carve7zChecked, .limit = 64 * GiB, .budget = 32 * MiB,
     .minRead = 64 << 10},
    // Carved by the ZIP and OLE records' carvers.
    {.ext = "docx", .cat = CatDocuments, .head = {kZipEntry}},
    {.ext = "xlsx", .cat = CatDocuments, .head = {kZipEntry}},
    {.ext = "pptx", .cat = CatDocuments, .head = {kZipEntry}},
    {.ext = "hwpx", .cat = CatDocuments, .head = {kZipEntry}},
    {.ext = "odt", .cat = CatDocuments},
    {.ext = "ods", .cat = CatDocuments},
    {.ext = "odp", .cat = CatDocuments},
    {.ext = "epub", .cat = CatDocuments, .flags = FmtCarvedCatOnly},
    {.ext = "apk", .cat = CatOther, .head = {kZipEntry}},
    {.ext = "doc", .cat = CatDocuments, .head = {kOLE}},
    {.ext = "xls", .cat = CatDocuments, .head = {kOLE}},
    {.ext = "ppt", .cat = CatDocuments, .head = {kOLE}},
    {.ext = "hwp", .cat = CatDocuments, .head = {kOLE}},
    {.ext = "msg", .cat = CatDocuments, .flags = FmtCarvedCatOnly},
    {.ext = "db", .cat = CatOther},
    // Named only.
    {.ext = "txt", .cat = CatDocuments},
    {.ext = "rtf", .cat = CatDocuments},
    {.ext = "csv", .cat = CatDocuments},
    {.ext = "xml", .cat = CatDocuments},
    {.ext = "html", .aliases = "htm", .cat = CatDocuments},
    {.ext = "md", .cat = CatDocuments},
    {.ext = "log", .cat = CatDocuments},
    {.ext = "cell", .cat = CatDocuments},
    {.ext = "show", .cat = CatDocuments},
    {.ext = "rar", .cat = CatArchives, .head = {{"Rar!"sv}}},
    {.ext = "alz", .cat = CatArchives},
    {.ext = "egg", .cat = CatArchives},
    {.ext = "gz", .cat = CatArchives},
    {.ext = "tar", .cat = CatArchives},
    {.ext = "bz2", .cat = CatArchives},
    {.ext = "xz", .cat = CatArchives},
    {.ext = "cab", .cat = CatArchives},
    {.ext = "iso", .cat = CatArchives},
    {.ext = "exe", .cat = CatOther, .head = {{"MZ"sv}}},
};

}  // namespace

std::span<const Format> documentFormats() { return kDocuments; }

}  // namespace kv
