// Decoding of NTFS file records. Facts relied on (all little-endian):
//   record header: "FILE" at 0, update-sequence offset at 4 and count at 6, sequence number at
//   16, first-attribute offset at 20, flags at 22, bytes in use at 24, base reference at 32,
//   own record number at 44 (only in the layout whose update-sequence array starts at 48);
//   every 512-byte stride of a record ends in the update-sequence check value;
//   attributes: type at 0, length at 4, non-resident flag at 8, name length at 9, flags at 12;
//   resident value length at 16 and offset at 20; non-resident first VCN at 16, run-list offset
//   at 32, compression-unit exponent at 34, data size at 48.
// These run once per MFT record of a whole volume, so they never read outside the record, make
// no second pass and allocate only the summary they return. Damage shortens a result silently.
#include <algorithm>
#include <array>
#include <ctime>

#include "engine/fs/ntfs/ntfs.h"
#include "engine/base/port.h"
#include "engine/base/utf16.h"

namespace kv {

namespace {

constexpr uint32_t kAttrStdInfo = 0x10;
constexpr uint32_t kAttrList = 0x20;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;
constexpr int kMaxAttrs = 64;

// Local wall-clock seconds of a FILETIME, the same value filetime() gives. localtime_r costs
// far more than the rest of a record's decoding, and a volume's times cluster tightly, so the
// UTC offset is remembered per 15-minute bucket whose two ends share one offset.
int64_t recTime(uint64_t ft) {
  constexpr uint64_t kEpoch = 116444736000000000ULL;  // 1970-01-01 as a FILETIME
  constexpr int64_t kWallMin = 315532800;             // 1980-01-01 00:00:00
  constexpr int64_t kWallEnd = 4133980800;            // 2101-01-01 00:00:00
  constexpr int64_t kBucket = 900;
  if (ft < kEpoch) return 0;
  uint64_t secs = (ft - kEpoch) / 10000000ULL;
  if (secs == 0 || secs > uint64_t(1) << 40) return filetime(ft);
  int64_t t = int64_t(secs);
  struct Slot {
    int64_t bucket = -1;
    int64_t off = 0;
  };
  thread_local std::array<Slot, 64> cache;
  // tzset() with another zone must not leave old offsets behind.
  thread_local long zoneOff = ::timezone;
  thread_local const char* zoneName = ::tzname[0];
  if (zoneOff != ::timezone || zoneName != ::tzname[0]) {
    cache.fill({});
    zoneOff = ::timezone;
    zoneName = ::tzname[0];
  }
  int64_t b = t / kBucket;
  Slot& sl = cache[size_t(b) & 63];
  if (sl.bucket != b) {
    std::time_t a = std::time_t(b * kBucket), z = std::time_t(b * kBucket + kBucket - 1);
    long oa = 0, oz = 0;
    if (!localOffset(a, oa) || !localOffset(z, oz) || oa != oz) return filetime(ft);
    sl.bucket = b;
    sl.off = oa;
  }
  int64_t wall = t + sl.off;
  return wall >= kWallMin && wall < kWallEnd ? wall : 0;
}

// UTF-16LE name straight into UTF-8; an unpaired surrogate becomes U+FFFD.
void nameUTF8(Bytes b, size_t units, std::string& out) {
  out.clear();
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = le16(b, 2 * i);
    if (c < 0x80) {
      out += char(c);
      continue;
    }
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      uint32_t d = le16(b, 2 * i + 2);
      if (d >= 0xDC00 && d < 0xE000) {
        appendUTF8(out, 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
        ++i;
        continue;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    appendUTF8(out, c);
  }
}

}  // namespace

bool ntfsFixup(std::span<uint8_t> rec) {
  size_t n = rec.size();
  if (n < 48 || !hasAt(rec, 0, "FILE")) return false;
  size_t u = le16(rec, 4), c = le16(rec, 6);
  if (c < 2 || u < 40 || u + 2 * c > n) return false;
  // The stride is 512 bytes whatever the sector size: the format fixes it, not the device.
  for (size_t i = 1; i < c && 512 * i <= n; ++i) {
    size_t tail = 512 * i - 2;
    if (rec[tail] != rec[u] || rec[tail + 1] != rec[u + 1]) return false;
    rec[tail] = rec[u + 2 * i];
    rec[tail + 1] = rec[u + 2 * i + 1];
  }
  return true;
}

std::vector<lrun> decodeRuns(Bytes b) {
  std::vector<lrun> out;
  size_t p = 0;
  int64_t lcn = 0;
  while (p < b.size()) {
    uint8_t h = b[p];
    if (h == 0) break;
    size_t L = h & 0x0F, O = h >> 4;
    if (L == 0 || L > 8 || O > 8 || p + 1 + L + O > b.size()) break;
    uint64_t len = 0;
    for (size_t i = 0; i < L; ++i) len |= uint64_t(b[p + 1 + i]) << (8 * i);
    if (O == 0) {
      out.push_back({-1, int64_t(len)});
      p += 1 + L;
      continue;
    }
    uint64_t d = 0;
    for (size_t i = 0; i < O; ++i) d |= uint64_t(b[p + 1 + L + i]) << (8 * i);
    if (O < 8 && (b[p + L + O] & 0x80)) d -= uint64_t(1) << (8 * O);
    if (int64_t(len) <= 0) break;
    int64_t next;
    if (__builtin_add_overflow(lcn, int64_t(d), &next) || next < 0) break;
    lcn = next;
    out.push_back({lcn, int64_t(len)});
    p += 1 + L + O;
  }
  return out;
}

namespace {

// The header both record walks start from: number, flags and base record, and the span of the
// attributes [off, end). False when the bytes cannot be a record.
bool readHead(Bytes rec, uint32_t number, recHead& h, size_t& off, size_t& end) {
  const size_t n = rec.size();
  if (n < 48) return false;
  h.flags = le16(rec, 22);
  if (h.flags > 0x000F) return false;
  h.base = le64(rec, 32) & 0xFFFFFFFFFFFFULL;
  h.num = le16(rec, 4) < 48 ? number : le32(rec, 44);
  end = le32(rec, 24);
  if (end < 56 || end > n) end = n;
  off = le16(rec, 20);
  return true;
}

}  // namespace

std::optional<mftRec> parseRec(Bytes rec, uint32_t number) {
  recHead h;
  size_t off, end;
  if (!readHead(rec, number, h, off, end)) return std::nullopt;
  mftRec r;
  r.seq = le16(rec, 16);
  r.flags = h.flags;
  r.base = h.base;
  r.num = h.num;

  for (int k = 0; k < kMaxAttrs && off + 16 <= end; ++k) {
    uint32_t type = le32(rec, off);
    if (type == kAttrEnd) break;
    size_t alen = le32(rec, off + 4);
    if (alen < 16 || alen > end - off) break;
    Bytes a = rec.subspan(off, alen);
    off += alen;
    bool nonres = a[8] != 0;
    uint8_t nameLen = a[9];
    uint16_t aflags = le16(a, 12);
    if (!nonres && alen < 24) continue;
    size_t vlen = nonres ? 0 : le32(a, 16), voff = nonres ? 0 : le16(a, 20);

    if (type == kAttrStdInfo) {
      if (nonres || voff + 32 > alen) continue;
      r.ctime = recTime(le64(a, voff));
      r.mtime = recTime(le64(a, voff + 8));
    } else if (type == kAttrFileName) {
      if (nonres || voff > alen || vlen > alen - voff || vlen < 66) continue;
      size_t units = a[voff + 64];
      if (vlen < 66 + 2 * units) continue;
      fnAttr& f = r.names.emplace_back();
      f.parent = le64(a, voff);
      f.ctime = recTime(le64(a, voff + 8));
      f.mtime = recTime(le64(a, voff + 16));
      f.size = int64_t(le64(a, voff + 48));
      f.ns = a[voff + 65];
      nameUTF8(a.subspan(voff + 66, 2 * units), units, f.name);
    } else if (type == kAttrList && r.attrList.empty()) {
      dataExt& d = r.attrList.emplace_back();
      if (!nonres) {
        if (voff > alen || vlen > alen - voff) continue;
        d.resident = true;
        d.res.assign(a.begin() + voff, a.begin() + voff + vlen);
        d.size = int64_t(vlen);
      } else {
        if (alen < 64) continue;
        size_t roff = le16(a, 32);
        if (roff >= alen) continue;
        d.runs = decodeRuns(a.subspan(roff));
        d.size = int64_t(le64(a, 48));
      }
    } else if (type == kAttrData && nameLen == 0) {
      r.hasData = true;
      if (!nonres) {
        if (voff > alen || vlen > alen - voff) continue;
        dataExt& d = r.data.emplace_back();
        d.resident = true;
        d.res.assign(a.begin() + voff, a.begin() + voff + vlen);
        d.size = int64_t(vlen);
        d.flags = aflags;
      } else {
        if (alen < 64) continue;
        size_t roff = le16(a, 32);
        if (roff >= alen) continue;
        dataExt& d = r.data.emplace_back();
        d.vcn = int64_t(le64(a, 16));
        d.runs = decodeRuns(a.subspan(roff));
        d.size = int64_t(le64(a, 48));
        d.flags = aflags;
        d.cu = a[34];
      }
    }
  }
  return r;
}

std::optional<recHead> peekRec(Bytes rec, uint32_t number) {
  recHead h;
  size_t off, end;
  if (!readHead(rec, number, h, off, end)) return std::nullopt;
  // The same walk as parseRec's, looking only at where each resident name's text starts.
  for (int k = 0; k < kMaxAttrs && off + 16 <= end && !h.mayBeIndex; ++k) {
    uint32_t type = le32(rec, off);
    if (type == kAttrEnd) break;
    size_t alen = le32(rec, off + 4);
    if (alen < 16 || alen > end - off) break;
    Bytes a = rec.subspan(off, alen);
    off += alen;
    if (type != kAttrFileName || a[8] != 0 || alen < 24) continue;
    size_t vlen = le32(a, 16), voff = le16(a, 20);
    if (voff > alen || vlen > alen - voff || vlen < 70) continue;
    h.mayBeIndex = a[voff + 66] == '$' && a[voff + 67] == 0 && (a[voff + 68] | 0x20) == 'i' && a[voff + 69] == 0;
  }
  return h;
}

std::vector<uint32_t> dataRecords(Bytes b, uint32_t self) {
  // Entry: type at 0, length at 4, name length at 6, first VCN at 8, file reference at 16.
  std::vector<uint32_t> out;
  for (size_t p = 0; p + 26 <= b.size();) {
    size_t len = le16(b, p + 4);
    if (len < 26 || len > b.size() - p) break;
    uint64_t num = le64(b, p + 16) & 0xFFFFFFFFFFFFULL;
    if (le32(b, p) == kAttrData && b[p + 6] == 0 && num != self && num <= UINT32_MAX &&
        std::find(out.begin(), out.end(), uint32_t(num)) == out.end())
      out.push_back(uint32_t(num));
    p += len;
  }
  return out;
}

const fnAttr* bestName(const mftRec& r) {
  const fnAttr* best = nullptr;
  int bestRank = -1;
  for (const auto& f : r.names) {
    int rank = (f.ns == 1 || f.ns == 3) ? 2 : f.ns == 0 ? 1 : 0;
    if (rank > bestRank) best = &f, bestRank = rank;
  }
  return best;
}

bool looksMFTRecord(Bytes b) {
  if (b.size() < 64 || !hasAt(b, 0, "FILE")) return false;
  uint16_t u = le16(b, 4), fl = le16(b, 22), a = le16(b, 20);
  return (u == 0x30 || u == 0x2A) && fl <= 3 && a >= 56 && a <= 1023;
}

}  // namespace kv
