// ZIP-family documents rebuilt from their local file headers alone, so a lost or damaged central
// directory does not matter. Local header (little-endian, from the signature PK 03 04): 6 flags,
// 8 method, 10 time, 12 date, 14 CRC-32, 18 compressed size, 26 name length, 28 extra length,
// 30 name, then the extra field and the data. Every header is distrusted: its name, sizes and
// offsets are checked against the file, entries are inflated with a cap each, and the work of
// all inflations together is capped too, so that headers planted inside other entries' data
// cannot make the single pass quadratic.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

#include <zip.h>
#include <zlib.h>

#include "engine/base/format.h"
#include "engine/repair/repairers.h"

namespace kv {

namespace {

// Cap on one entry's inflated size (64 MiB); readFlateBounded asks for one byte more, so an entry
// that reaches the cap is kept cut to it and counts as not intact.
constexpr size_t kEntryLimit = size_t(64) << 20;
// Bytes produced by all inflations of one file together (kept or not). A real document whose
// entries hold this much would not fit the 512 MiB admission anyway.
constexpr uint64_t kInflateBudget = uint64_t(3) << 30;

// One entry rebuilt from a local header. The raw DOS stamp is kept for writing back; modTime is 0
// when that stamp fails dosDateTimeToTime's checks, and writeZip then stamps the current time.
// crcOK needs a nonzero header CRC that matches data; partial marks data that was cut and not
// confirmed by the CRC.
struct recoveredZipEntry {
  std::string name;
  std::vector<uint8_t> data;
  uint16_t dosDate = 0, dosTime = 0;
  int64_t modTime = 0;
  bool crcOK = false, partial = false;
};

// Decodes each sequence from its lead byte (0 to 3 continuation bytes) and rejects missing or bad
// continuation bytes, overlong forms (below minOf[n]), values past U+10FFFF and surrogates.
// Example: C3 A9 gives n = 1, cp = (0xC3 & 0x1F) << 6 | 0x29 = 0xE9, which is at least 0x80 and so
// accepted.
bool validUTF8(std::string_view s) {
  static const uint32_t minOf[4] = {0, 0x80, 0x800, 0x10000};
  for (size_t i = 0; i < s.size();) {
    uint8_t c = uint8_t(s[i]);
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + size_t(n) >= s.size()) return false;
    uint32_t cp = n == 0 ? c : c & (0x3Fu >> n);
    for (int k = 1; k <= n; ++k) {
      uint8_t t = uint8_t(s[i + size_t(k)]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (cp < minOf[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += size_t(n) + 1;
  }
  return true;
}

// zlib takes lengths as uInt, so the data is fed in pieces of at most 1 GiB.
uint32_t crcOf(const std::vector<uint8_t>& d) {
  uLong c = crc32(0L, Z_NULL, 0);
  for (size_t done = 0; done < d.size();) {
    uInt part = uInt(std::min<size_t>(d.size() - done, 1u << 30));
    c = crc32(c, d.data() + done, part);
    done += part;
  }
  return uint32_t(c);
}

// Uses memchr to jump to each 'P', then checks the bytes after it: "PK 03 04" when local, else any
// "PK" pair, which ends a stored entry of unknown size at the next signature of any kind. Answers
// SIZE_MAX when nothing is found.
size_t findPK(Bytes d, size_t from, bool local) {
  for (size_t i = from; i + (local ? 4 : 2) <= d.size(); ++i) {
    const void* p = std::memchr(d.data() + i, 'P', d.size() - i);
    if (!p) break;
    i = size_t(static_cast<const uint8_t*>(p) - d.data());
    if (i + (local ? 4 : 2) > d.size()) break;
    if (d[i + 1] == 'K' && (!local || (d[i + 2] == 3 && d[i + 3] == 4))) return i;
  }
  return SIZE_MAX;
}

// The rebuilt archive's bytes, or an error text.
engErr writeZip(const std::vector<const recoveredZipEntry*>& list, std::vector<uint8_t>& out, bool& partial) {
  // The archive is built in an empty in-memory buffer source, and its bytes are read back from
  // that source after zip_close.
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!src) return engErr(zip_error_strerror(&ze));
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &ze);
  if (!za) {
    engErr e(zip_error_strerror(&ze));
    zip_source_free(src);
    zip_error_fini(&ze);
    return e;
  }
  // zip_close releases the source the archive was opened on; this extra reference keeps the buffer
  // readable afterwards, so each path frees src once more itself.
  zip_source_keep(src);
  time_t now = std::time(nullptr);
  partial = false;
  for (const recoveredZipEntry* e : list) {
    // The buffer is referenced, not owned (freep 0), and is read only at zip_close, so every entry
    // must stay alive until writeZip returns. An entry that cannot be added is skipped.
    zip_source_t* s = zip_source_buffer(za, e->data.data(), e->data.size(), 0);
    if (!s) continue;
    zip_int64_t idx = zip_file_add(za, e->name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(s);
      continue;
    }
    zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, 0);
    // A nonzero modTime means the DOS fields passed the checks, so they are written back
    // unchanged.
    if (e->modTime != 0)
      zip_file_set_dostime(za, zip_uint64_t(idx), e->dosTime, e->dosDate, 0);
    else
      zip_file_set_mtime(za, zip_uint64_t(idx), now, 0);
    // Only entries actually added count toward the archive's partial flag.
    partial = partial || e->partial;
  }
  if (zip_close(za) != 0) {
    engErr e(zip_error_strerror(zip_get_error(za)));
    zip_discard(za);
    zip_source_free(src);
    return e;
  }
  engErr err;
  if (zip_source_open(src) == 0) {
    // After the close the source holds the finished archive; seeking to its end gives the size to
    // read.
    zip_source_seek(src, 0, SEEK_END);
    zip_int64_t n = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    out.resize(size_t(std::max<zip_int64_t>(n, 0)));
    zip_int64_t got = n > 0 ? zip_source_read(src, out.data(), zip_uint64_t(n)) : 0;
    if (got != n) err = engErr(zip_error_strerror(zip_source_error(src)));
    zip_source_close(src);
  } else {
    err = engErr(zip_error_strerror(zip_source_error(src)));
  }
  zip_source_free(src);
  return err;
}

// Entries a ZIP reader lists in the bytes, -1 when they do not open as an archive.
int64_t reopenCount(const std::vector<uint8_t>& b) {
  // ZIP_CHECKCONS makes libzip check the archive for consistency, so a rebuilt archive with faults
  // fails to open here and gives -1.
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(b.data(), b.size(), 0, &ze);
  if (!src) return -1;
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
  zip_error_fini(&ze);
  if (!za) {
    zip_source_free(src);
    return -1;
  }
  int64_t n = zip_get_num_entries(za, 0);
  zip_discard(za);
  return n;
}

}  // namespace

// Inflates raw deflate (negative window bits, no zlib header, as ZIP stores it), feeding input in
// pieces of at most 1 GiB and taking output through a 64 KiB buffer. It stops at the stream end,
// an error, exhausted input, or limit + 1 bytes. Whatever was produced before a failure is still
// returned; intact is true only for a stream that ended within the limit.
std::vector<uint8_t> readFlateBounded(Bytes in, size_t limit, bool& intact) {
  intact = false;
  std::vector<uint8_t> out;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return out;
  // One byte past the limit tells a stream of exactly limit bytes (intact) from a longer one (cut
  // to limit).
  const size_t want = limit + 1;
  size_t fed = 0;
  uint8_t buf[1 << 16];
  int rc = Z_OK;
  while (out.size() < want) {
    if (z.avail_in == 0 && fed < in.size()) {
      size_t part = std::min<size_t>(in.size() - fed, 1u << 30);
      z.next_in = const_cast<Bytef*>(in.data() + fed);
      z.avail_in = uInt(part);
      fed += part;
    }
    size_t room = std::min(sizeof buf, want - out.size());
    z.next_out = buf;
    z.avail_out = uInt(room);
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (room - z.avail_out));
    if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) break;
    // With all input fed, a Z_BUF_ERROR means no further progress is possible; without this check
    // the loop would not end.
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed >= in.size()) break;  // input ran out
  }
  inflateEnd(&z);
  if (out.size() > limit) {
    out.resize(limit);
    return out;
  }
  intact = rc == Z_STREAM_END;
  return out;
}

// Turns backslashes into slashes and drops empty, "." and ".." elements, so the result has no
// leading slash and cannot climb. Example: "..\a//./b" gives the elements "..", "a", "", ".", "b"
// and so "a/b".
std::string sanitizeZIPName(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  std::string out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string_view el(s.data() + i, j - i);
    if (!el.empty() && el != "." && el != "..") {
      if (!out.empty()) out += '/';
      out += el;
    }
    i = j + 1;
  }
  return out;
}

int64_t dosDateTimeToTime(uint16_t date, uint16_t time) {
  int mon = (date >> 5) & 0xF, day = date & 0x1F;
  int hour = time >> 11, min = (time >> 5) & 0x3F, sec2 = time & 0x1F;
  if (date == 0 || mon < 1 || mon > 12 || day == 0 || time >= 0xC000 || min >= 60 || sec2 >= 30) return 0;
  // Example: date 0x21, time 0 (1980-01-01) gives yy 1979, era 4, yoe 379, doy 306, doe 138732,
  // days 3652, and so 315532800.
  int y = 1980 + (date >> 9);
  // Days from civil (proleptic Gregorian), so the result does not depend on the local zone.
  int yy = y - (mon <= 2);
  int era = yy / 400;
  int yoe = yy - era * 400;
  int doy = (153 * (mon + (mon > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = int64_t(era) * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + min * 60 + sec2 * 2;
}

// Walks every local header in the file, decodes each entry that passes the checks, and keeps the
// best copy per cleaned name in first-seen order. It then writes a fresh archive and accepts it
// only when it reopens with at least one entry.
engErr repairZIPDoc(Bytes d, RepairOut& out) {
  std::map<std::string, recoveredZipEntry> byName;
  std::vector<std::string> order;
  // Charged with the output of every inflation, including results later dropped; the scan ends
  // when the budget reaches 0.
  uint64_t budget = kInflateBudget;
  const size_t n = d.size();
  for (size_t P = 0; P + 30 <= n && budget > 0;) {
    size_t H = findPK(d, P, true);
    if (H == SIZE_MAX || H + 30 > n) break;
    // The next search starts just past this signature, not past the data, so headers inside a
    // wrongly sized entry are still found; the budget bounds the work this costs.
    P = H + 4;
    uint16_t flags = le16(d, H + 6), method = le16(d, H + 8), tm = le16(d, H + 10), dt = le16(d, H + 12);
    uint32_t crc = le32(d, H + 14);
    uint64_t C = le32(d, H + 18);
    size_t nameLen = le16(d, H + 26), extraLen = le16(d, H + 28);
    // A name of 1..512 bytes, with the name and extra field inside the file.
    if (nameLen < 1 || nameLen > 512 || H + 30 + nameLen + extraLen > n) continue;
    std::string_view raw(reinterpret_cast<const char*>(d.data() + H + 30), nameLen);
    // Names with NUL or invalid UTF-8 are skipped, because writeZip declares every name as UTF-8.
    if (raw.find('\0') != std::string_view::npos || !validUTF8(raw)) continue;
    std::string name = sanitizeZIPName(raw);
    if (name.empty()) continue;
    // Only stored (0) and deflate (8) entries without the encryption bit (flag bit 0) are taken.
    if ((method != 0 && method != 8) || (flags & 1)) continue;
    size_t D = H + 30 + nameLen + extraLen;
    recoveredZipEntry e;
    bool cut = false;
    // The header's compressed size is tried first when it fits in the file. If that gives nothing,
    // inflation runs from the data start to the end of the file and lets the stream's own end mark
    // the entry's end.
    if (method == 8) {
      bool intact = false;
      std::vector<uint8_t> got;
      bool have = false;
      if (C != 0 && D + C <= n) {
        got = readFlateBounded(d.subspan(D, size_t(C)), kEntryLimit, intact);
        budget -= std::min<uint64_t>(budget, got.size());
        have = intact || !got.empty();
      }
      if (!have) {
        got = readFlateBounded(d.subspan(D), kEntryLimit, intact);
        budget -= std::min<uint64_t>(budget, got.size());
        if (!intact && got.empty()) continue;
      }
      e.data = std::move(got);
      cut = !intact;
    } else {
      size_t end;
      // A stored entry of unknown size runs to the next "PK" or to the end of the file; a known
      // size past the end is cut there and marked.
      if (C == 0) {
        end = findPK(d, D, false);
        if (end == SIZE_MAX) end = n;
      } else {
        cut = D + C > n;
        end = size_t(std::min<uint64_t>(D + C, n));
      }
      e.data.assign(d.begin() + D, d.begin() + end);
      budget -= std::min<uint64_t>(budget, e.data.size());
    }
    // A CRC of 0 never counts as a match, even for empty data.
    e.crcOK = crc != 0 && crc == crcOf(e.data);
    // A cut entry whose bytes still match the CRC counts as whole.
    e.partial = cut && !e.crcOK;
    e.modTime = dosDateTimeToTime(dt, tm);
    e.dosDate = dt;
    e.dosTime = tm;
    e.name = name;
    auto it = byName.find(name);
    if (it == byName.end()) {
      order.push_back(name);
      byName.emplace(name, std::move(e));
    } else {
      const recoveredZipEntry& old = it->second;
      // A CRC-confirmed copy beats an unconfirmed one; between equals the larger is kept, and an
      // equal size lets the later copy replace the earlier. Example: an old unconfirmed 10 bytes
      // and a new confirmed 4 bytes keep the new one.
      bool keepOld = (old.crcOK && !e.crcOK) || (old.crcOK == e.crcOK && e.data.size() < old.data.size());
      if (!keepOld) it->second = std::move(e);
    }
  }
  if (order.empty()) return repairErr("DOCX/XLSX/PPTX/HWPX/ZIP 내부 로컬 파일 헤더(PK)를 찾을 수 없습니다");
  std::vector<const recoveredZipEntry*> list;
  // Map nodes do not move, so these pointers stay valid until byName is cleared.
  for (auto& nm : order) list.push_back(&byName[nm]);
  std::vector<uint8_t> bytes;
  bool partial = false;
  if (engErr e = writeZip(list, bytes, partial)) return e;
  // Cleared only after writeZip, whose sources read the entries' buffers directly.
  byName.clear();
  int64_t count = reopenCount(bytes);
  // Fails when the rebuilt bytes do not reopen or list no entries.
  if (count <= 0) return repairErr("재구성된 문서/ZIP 아카이브 검증에 실패했습니다");
  out.data = std::move(bytes);
  out.Width = out.Height = 0;
  out.partial = partial;
  out.Note = Sprintf(partial ? "문서/ZIP 부분 복구 완료 (%d개 항목, 일부 엔트리 손상)" : "문서/ZIP 중앙 디렉터리 재구축 완료 (%d개 항목 복구)",
                     count);
  return {};
}

}  // namespace kv
