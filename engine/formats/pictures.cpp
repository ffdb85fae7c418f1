// Picture formats: their records, and the carvers that walk each format's own structure to its
// end marker, so a carved picture ends exactly where it ended on the disk. The walks read
// through the candidate's window (bounded by the record's limit and budget) and count their
// steps, so neither a false header nor a hostile one makes them run without bound.
//   JPEG: markers FF xx; segments carry a big-endian length that includes itself; after SOS
//         the entropy-coded data runs until an FF that is not a stuffed 00, a restart marker
//         (D0..D7) or a fill byte; the image ends at FF D9.
//   PNG:  8-byte signature, then chunks of length(4, BE) + type(4) + data + CRC(4); IHDR
//         first, IEND last.
//   GIF:  13-byte header; optional global colour table; blocks '!' (extension), ',' (image),
//         ';' (trailer); data in sub-blocks of a size byte and that many bytes, ended by 0.
//   BMP:  "BM", file size (32, LE) at 2, reserved 0 at 6, pixel offset at 10, header size at 14.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>

#include "engine/formats/formats.h"
#include "engine/formats/isomedia.h"
#include "engine/base/port.h"

namespace kv {

namespace {

constexpr int kMaxJPEGMarkers = 100000;
constexpr int64_t kEntropyReq = 64 << 10;
constexpr int kMaxPNGChunks = 1000000;
constexpr int kMaxGIFBlocks = 100000;
constexpr int kMaxSubBlocks = 1048576;

// "YYYY:MM:DD HH:MM:SS" as wall-clock seconds; 0 when it does not parse or is before 1991.
int64_t exifDate(std::string_view s) {
  if (s.size() < 19) return 0;
  auto num = [&](size_t at, size_t n, int& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  if (!num(0, 4, Y) || s[4] != ':' || !num(5, 2, M) || s[7] != ':' || !num(8, 2, D) || s[10] != ' ' || !num(11, 2, h) ||
      s[13] != ':' || !num(14, 2, m) || s[16] != ':' || !num(17, 2, sec))
    return 0;
  if (Y < 1991 || M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60) return 0;
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  return utcSeconds(tm);
}

}  // namespace

exifFacts exifInfo(Bytes p) {
  exifFacts f;
  if (p.size() < 14 || std::memcmp(p.data(), "Exif\0\0", 6) != 0) return f;
  Bytes t = p.subspan(6);
  bool le;
  if (t[0] == 'I' && t[1] == 'I') le = true;
  else if (t[0] == 'M' && t[1] == 'M') le = false;
  else return f;
  auto u16 = [&](size_t i) -> uint32_t { return le ? le16(t, i) : be16(t, i); };
  auto u32 = [&](size_t i) -> uint32_t { return le ? le32(t, i) : be32(t, i); };
  const uint64_t n = t.size();
  std::string date;
  bool dateFromExif = false;
  uint32_t exifDir = 0;
  // Calls fn(tag, count, value bytes) for each entry of the directory at offset d.
  auto walk = [&](uint64_t d, auto&& fn) {
    if (d <= 7 || d + 2 > n) return;
    uint32_t cnt = u16(size_t(d));
    for (uint32_t i = 0; i < cnt; ++i) {
      uint64_t e = d + 2 + uint64_t(i) * 12;
      if (e + 12 > n) return;
      uint32_t tag = u16(size_t(e)), count = u32(size_t(e + 4));
      Bytes val;
      if (count < 5) {
        val = t.subspan(size_t(e + 8), count);
      } else {
        uint64_t o = u32(size_t(e + 8));
        if (o + count <= n) val = t.subspan(size_t(o), count);
      }
      fn(tag, count, val, size_t(e));
    }
  };
  auto str = [](Bytes v) {
    std::string s(v.begin(), v.end());
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
    return s;
  };
  walk(u32(4), [&](uint32_t tag, uint32_t, Bytes v, size_t e) {
    if (tag == 0x0110) f.model = str(v);
    else if (tag == 0x0132 && date.empty()) date = str(v);
    else if (tag == 0x8769) exifDir = u32(e + 8);
  });
  if (exifDir) {
    walk(exifDir, [&](uint32_t tag, uint32_t, Bytes v, size_t) {
      if (tag == 0x9003 && !dateFromExif) {
        date = str(v);
        dateFromExif = true;
      }
    });
  }
  f.time = exifDate(date);
  if (f.model.size() > 40) f.model.resize(40);
  return f;
}

namespace {

// A picture header right after a start-of-image marker: a marker that opens a JPEG's header
// segments (application data, tables, frame, comment) with a length that can hold itself.
bool jpegHeaderAt(Bytes b, size_t i) {
  if (b.size() < i + 4 || b[i] != 0xFF) return false;
  const uint8_t m = b[i + 1];
  const bool header = (m >= 0xE0 && m <= 0xEF) || m == 0xDB || m == 0xC4 || m == 0xFE || m == 0xDD || (m >= 0xC0 && m <= 0xC2);
  return header && be16(b, i + 2) >= 2;
}

// A carve that ended where another file starts, before the picture's end marker.
carveResult jpegCut(int64_t size, int64_t mtime, const std::string& model) {
  carveResult r = carvedAs(size, "jpg", 2);
  r.mtime = mtime;
  r.extra = model;
  r.cut = true;
  r.whole = false;  // the file was ended early: its structure does not reach its end
  r.sure = size;
  return r;
}

}  // namespace

carveResult carveJPEG(win& w) {
  carveResult fail;
  int64_t pos = 2;
  const int64_t S = w.disk ? std::max<int64_t>(w.disk->Sector, 512) : 512;
  int64_t nextSector = S;  // the next sector boundary the entropy search has not tested
  bool scanned = false;
  int64_t mtime = 0;
  std::string model;
  for (int k = 0; k < kMaxJPEGMarkers; ++k) {
    auto b = w.at(pos, 4);
    if (!b) {
      // An end marker in the very last two bytes of the disk still ends the image.
      b = w.at(pos, 2);
      if (!b || (*b)[1] != 0xD9) return fail;
    }
    if ((*b)[0] != 0xFF) return fail;
    uint8_t M = (*b)[1];
    if (M == 0xFF) {
      pos += 1;
      continue;
    }
    if (M == 0xD8) {
      // A start-of-image cannot stand inside a picture: followed by a picture header, it is
      // the next picture, and this one was cut before its end.
      auto n = w.at(pos, 8);
      if (n && jpegHeaderAt(*n, 2)) {
        if (!scanned) return fail;
        return jpegCut(pos, mtime, model);
      }
    }
    if (M == 0x01 || (M >= 0xD0 && M <= 0xD8)) {
      pos += 2;
      continue;
    }
    if (M == 0xD9) {
      if (!scanned || pos < 256) return fail;
      carveResult r = carvedAs(pos + 2, "jpg");
      r.mtime = mtime;
      r.extra = model;
      return r;
    }
    if (M < 0xC0) return fail;
    int64_t L = be16(*b, 2);
    if (L < 2) return fail;
    if (M == 0xE1 && mtime == 0) {
      int64_t n = std::min<int64_t>(L - 2, 65000);
      if (auto a = w.at(pos + 4, n)) {
        exifFacts f = exifInfo(*a);
        if (f.time) mtime = f.time;
        if (model.empty()) model = f.model;
      }
    }
    pos += 2 + L;
    if (M != 0xDA) continue;
    // Entropy-coded data: find the next real marker with a byte search.
    for (;;) {
      int64_t room = w.end() - pos;
      if (room < 2) return fail;
      int64_t n = std::min(kEntropyReq, room);
      auto d = w.at(pos, n);
      if (!d) return fail;
      const uint8_t* base = d->data();
      const uint8_t* q = base;
      const uint8_t* end = base + n - 1;  // the last byte only pairs with the next request
      bool found = false;
      while (q < end) {
        q = static_cast<const uint8_t*>(std::memchr(q, 0xFF, size_t(end - q)));
        if (!q) break;
        uint8_t nx = q[1];
        if (nx != 0x00 && nx != 0xFF && !(nx >= 0xD0 && nx <= 0xD7)) {
          found = true;
          break;
        }
        ++q;
      }
      // Another file starting on a sector boundary before the next marker ends the picture
      // there: entropy data of a cut picture must not run on through the files after it.
      const int64_t upTo = found ? pos + (q - base) : pos + n - 1;
      if (nextSector < pos) nextSector = (pos + S - 1) / S * S;
      for (; nextSector <= upTo && nextSector + 64 <= pos + n; nextSector += S)
        if (strongStart(d->subspan(size_t(nextSector - pos)))) return jpegCut(nextSector, mtime, model);
      if (found) {
        pos += q - base;
        break;
      }
      pos += n - 1;
    }
    scanned = true;
  }
  return fail;
}

carveResult carvePNG(win& w) {
  carveResult fail;
  int64_t pos = 8;
  for (int k = 0; k < kMaxPNGChunks; ++k) {
    auto b = w.at(pos, 8);
    if (!b) return fail;
    for (int i = 4; i < 8; ++i) {
      uint8_t c = (*b)[size_t(i)];
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return fail;
    }
    if (k == 0 && std::memcmp(b->data() + 4, "IHDR", 4) != 0) return fail;
    bool iend = std::memcmp(b->data() + 4, "IEND", 4) == 0;
    pos += int64_t(be32(*b, 0)) + 12;
    if (iend) return carvedAs(pos, "png");
  }
  return fail;
}

carveResult carveGIF(win& w) {
  carveResult fail;
  auto h = w.at(0, 13);
  if (!h) return fail;
  int64_t pos = 13;
  if ((*h)[10] & 0x80) pos += 3 * (int64_t(1) << (((*h)[10] & 7) + 1));
  // Sub-blocks from pos; false on a refused read or a run that never ends.
  auto subBlocks = [&]() {
    for (int i = 0; i < kMaxSubBlocks; ++i) {
      auto s = w.at(pos, 1);
      if (!s) return false;
      uint8_t n = (*s)[0];
      pos += 1 + n;
      if (n == 0) return true;
    }
    return false;
  };
  for (int k = 0; k < kMaxGIFBlocks; ++k) {
    auto b = w.at(pos, 1);
    if (!b) return fail;
    switch ((*b)[0]) {
      case 0x21:
        pos += 2;
        if (!subBlocks()) return fail;
        break;
      case 0x2C: {
        auto d = w.at(pos, 10);
        if (!d) return fail;
        uint8_t fl = (*d)[9];
        pos += 10;
        if (fl & 0x80) pos += 3 * (int64_t(1) << ((fl & 7) + 1));
        pos += 1;
        if (!subBlocks()) return fail;
        break;
      }
      case 0x3B:
        return carvedAs(pos + 1, "gif");
      default:
        return fail;
    }
  }
  return fail;
}

carveResult carveBMP(Bytes b) {
  carveResult fail;
  if (b.size() <= 25 || le32(b, 6) != 0) return fail;
  uint32_t size = le32(b, 2), pix = le32(b, 10), hdr = le32(b, 14);
  if (size < 64 || size > 209715200u || pix < 26 || pix >= size) return fail;
  switch (hdr) {
    case 40: case 52: case 56: case 108: case 124: {
      uint32_t wd = le32(b, 18);
      int32_t ht = int32_t(le32(b, 22));
      if (wd < 1 || wd > 30000 || ht == 0 || ht < -30000 || ht > 30000) return fail;
      break;
    }
    case 12:
      break;
    default:
      return fail;
  }
  // The pixels have no structure to follow: the stated size is taken on trust, and the sweep
  // goes on testing after the header.
  carveResult r = carvedAs(size, "bmp");
  r.whole = false;
  r.sure = pix;
  return r;
}

namespace {

using namespace std::string_view_literals;
constexpr int64_t MiB = 1 << 20;

constexpr Sig kTIFF_LE{"II*\0"sv}, kTIFF_BE{"MM\0*"sv};
constexpr Sig kISO{"", 0, isoHeadOK};

// A JPEG's SOI is followed by a real marker, not by stray FF D8 FF bytes.
bool jpegMarkerFollows(Bytes b) { return b.size() >= 4 && b[3] >= 0xC0; }
bool jpegHeaderFollows(Bytes b) { return jpegHeaderAt(b, 2); }
bool ihdrFollows(Bytes b) { return hasAt(b, 12, "IHDR"); }
bool gifVersion(Bytes b) { return b.size() >= 6 && (b[4] == '7' || b[4] == '9') && b[5] == 'a'; }
carveResult carveBMPHead(Bytes b, int64_t) { return carveBMP(b); }

constexpr Format kPictures[] = {
    {.ext = "jpg", .aliases = "jpeg", .cat = CatPhotos, .head = {{"\xFF\xD8\xFF"sv}},
     .sweep = {"\xFF\xD8\xFF"sv, 0, jpegMarkerFollows}, .strong = {"\xFF\xD8"sv, 0, jpegHeaderFollows}, .carve = carveJPEG,
     .limit = 200 * MiB, .budget = 232 * MiB},
    {.ext = "png", .cat = CatPhotos, .head = {{"\x89PNG"sv}}, .sweep = {"\x89PNG\r\n\x1A\n"sv},
     .strong = {"\x89PNG\r\n\x1A\n"sv, 0, ihdrFollows}, .carve = carvePNG, .limit = 300 * MiB, .budget = 332 * MiB},
    {.ext = "gif", .cat = CatPhotos, .head = {{"GIF8"sv}}, .sweep = {"GIF8"sv, 0, gifVersion},
     .strong = {"GIF8"sv, 0, gifVersion}, .carve = carveGIF, .limit = 100 * MiB, .budget = 132 * MiB},
    {.ext = "bmp", .cat = CatPhotos, .head = {{"BM"sv}}, .sweep = {"BM"sv}, .carveHead = carveBMPHead},
    // Carved by the ISO-media and RIFF records' carvers.
    {.ext = "heic", .aliases = "heif", .cat = CatPhotos, .head = {kISO}},
    {.ext = "avif", .cat = CatPhotos, .flags = FmtCarvedCatOnly, .head = {kISO}},
    {.ext = "cr3", .cat = CatPhotos, .head = {kISO}},
    {.ext = "webp", .cat = CatPhotos, .head = {{"RIFF"sv}}},
    // Named only.
    {.ext = "tif", .aliases = "tiff", .cat = CatPhotos, .head = {kTIFF_LE, kTIFF_BE}},
    {.ext = "nef", .cat = CatPhotos, .head = {kTIFF_LE, kTIFF_BE}},
    {.ext = "dng", .cat = CatPhotos, .head = {kTIFF_LE, kTIFF_BE}},
    {.ext = "cr2", .cat = CatPhotos, .head = {kTIFF_LE}},
    {.ext = "arw", .cat = CatPhotos, .head = {kTIFF_LE}},
    {.ext = "psd", .cat = CatPhotos, .head = {{"8BPS"sv}}},
    {.ext = "raw", .cat = CatPhotos},
    {.ext = "orf", .cat = CatPhotos},
    {.ext = "rw2", .cat = CatPhotos},
    {.ext = "ai", .cat = CatPhotos},
    {.ext = "svg", .cat = CatPhotos},
    {.ext = "ico", .cat = CatPhotos},
};

}  // namespace

std::span<const Format> pictureFormats() { return kPictures; }

}  // namespace kv
