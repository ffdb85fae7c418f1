// Audio and video formats: their records, and the carvers that take a file's size from its
// container's own top-level structure. They read headers only (a box, chunk or element header
// per top-level step, through the candidate's bounded window), never the media data, and count
// their steps.
//   ISO media: boxes of size(32, BE) + type(4); size 1 means a 64-bit size follows the type,
//              size 0 means "to the end of the file". The first box is "ftyp" with the major
//              brand at 8.
//   RIFF:      "RIFF" + size(32, LE) + form; large AVI files continue in "RIFF" … "AVIX" parts.
//   MP3:       ID3v2 tag (10-byte header, sync-safe size at 6, footer flag 0x10 in byte 5),
//              then MPEG audio frames with an 11-bit sync; an ID3v1 "TAG" of 128 bytes may end it.
//   Matroska:  EBML elements of ID + variable-size length; the EBML header, then one Segment.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/formats/formats.h"
#include "engine/formats/isomedia.h"

namespace kv {

namespace {

constexpr int kMaxAVIX = 1000;
constexpr int kMaxFrames = 2000000;
constexpr int kMaxChunks = 100000;
constexpr int kMaxElements = 1000000;
// An index box walked to confirm a file's end: larger ones are left to the sweep.
constexpr int64_t kMaxIndexBox = 64 << 20;

// The elements a Matroska segment holds at its top level.
bool segmentChild(uint32_t id) {
  switch (id) {
    case 0x114D9B74:  // seek head
    case 0x1549A966:  // info
    case 0x1654AE6B:  // tracks
    case 0x1F43B675:  // cluster
    case 0x1C53BB6B:  // cues
    case 0x1941A469:  // attachments
    case 0x1043A770:  // chapters
    case 0x1254C367:  // tags
    case 0xEC:        // void
    case 0xBF:        // CRC-32
      return true;
    default:
      return false;
  }
}

}  // namespace

carveResult carveBMFF(win& w) {
  carveResult fail;
  auto h = w.at(0, 16);
  if (!h) return fail;
  uint32_t first = be32(*h, 0);
  if (first < 16 || first > 4096) return fail;
  char brand[4];
  std::memcpy(brand, h->data() + 8, 4);
  bool mdat = false, index = false;
  isoWalkOpts o;
  o.end = w.limit;
  o.headRead = 16;  // the window reads far more anyway; a 64-bit size comes in the same read
  int64_t pos = 0;
  isoBox last;
  auto read = [&w](int64_t p, int64_t n) { return w.at(p, n); };
  walkIsoBoxes(read, pos, o, [&](const isoBox& b) {
    // An unknown type means the file ended before it: the walk has left the file.
    if (!isoTopLevelType(b.type)) return false;
    if (b.is("mdat")) mdat = true;
    if (b.is("moov") || b.is("meta") || b.is("moof")) index = true;
    last = b;
    return true;
  });
  if (!mdat || !index) return fail;
  std::string_view br(brand, 4);
  const char* ext = "mp4";
  if (br == "qt  ") ext = "mov";
  else if (br == "heic" || br == "heix" || br == "mif1" || br == "msf1" || br == "hevc") ext = "heic";
  else if (br == "avif") ext = "avif";
  else if (br == "crx ") ext = "cr3";
  else if (br == "M4A ") ext = "m4a";
  else if (br == "M4V " || br == "M4VH") ext = "m4v";
  else if (br.substr(0, 3) == "3gp" || br.substr(0, 3) == "3g2") ext = "3gp";
  carveResult r = carvedAs(pos, ext);
  // Every box but the last was confirmed by the header read right after it. The last one is
  // confirmed only when it is an index whose own boxes fill it exactly; otherwise (media data
  // last, as in a file written for streaming) the sweep tests its inside again.
  r.sure = last.pos + last.hdr;
  r.whole = false;
  if ((last.is("moov") || last.is("meta") || last.is("moof") || last.is("mfra")) && last.size <= uint64_t(kMaxIndexBox)) {
    isoWalkOpts in;
    in.end = last.pos + int64_t(last.size);
    int64_t p = last.pos + last.hdr + (last.is("meta") ? 4 : 0);  // meta carries version and flags first
    r.whole = walkIsoBoxes(read, p, in, [](const isoBox&) { return true; }) == isoStop::End && p == in.end;
  }
  return r;
}

carveResult carveRIFF(win& w) {
  carveResult fail;
  auto h = w.at(0, 16);
  if (!h) return fail;
  uint32_t size = le32(*h, 4);
  if (size <= 55) return fail;
  int64_t end = int64_t(size) + 8;
  const char* ext;
  if (hasAt(*h, 8, "AVI ")) {
    ext = "avi";
    for (int k = 0; k < kMaxAVIX; ++k) {
      auto x = w.at(end, 12);
      if (!x || !hasAt(*x, 0, "RIFF") || !hasAt(*x, 8, "AVIX")) break;
      end += int64_t(le32(*x, 4)) + 8;
    }
  } else if (hasAt(*h, 8, "WAVE")) {
    ext = "wav";
  } else if (hasAt(*h, 8, "WEBP")) {
    ext = "webp";
  } else {
    return fail;
  }
  if (end > w.limit) return fail;
  carveResult r = carvedAs(end, ext);
  // The chunks of the first part must fill it exactly (a stream writer that could not come
  // back to fix the sizes leaves FF FF FF FF, which never does). Each chunk is confirmed by
  // the header after it; the last one's contents are not, so the sweep tests them again.
  const int64_t partEnd = int64_t(size) + 8;
  int64_t p = 12, lastData = 12;
  bool fills = false;
  for (int k = 0; k < kMaxChunks; ++k) {
    if (p == partEnd || p == partEnd + 1) {
      fills = true;
      break;
    }
    if (p + 8 > partEnd) break;
    auto c = w.at(p, 8);
    if (!c || !std::all_of(c->begin(), c->begin() + 4, [](uint8_t x) { return x >= 0x20 && x < 0x7F; })) break;
    const int64_t n = le32(*c, 4);
    lastData = p + 8;
    p += 8 + n + (n & 1);
  }
  r.whole = false;
  r.sure = lastData;
  r.doubt = !fills;
  return r;
}

carveResult carveMP3(win& w) {
  carveResult fail;
  auto h = w.at(0, 10);
  if (!h) return fail;
  uint8_t major = (*h)[3];
  if (major < 2 || major > 4) return fail;
  int64_t tag = (int64_t((*h)[6] & 0x7F) << 21) | (int64_t((*h)[7] & 0x7F) << 14) | (int64_t((*h)[8] & 0x7F) << 7) |
                int64_t((*h)[9] & 0x7F);
  int64_t pos = 10 + tag + (((*h)[5] & 0x10) ? 10 : 0);
  static const int kBitrate1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kBitrate2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const int kRate1[3] = {44100, 48000, 32000};
  int frames = 0;
  for (; frames < kMaxFrames; ++frames) {
    auto f = w.at(pos, 4);
    if (!f) break;
    uint8_t b1 = (*f)[1], b2 = (*f)[2];
    if ((*f)[0] != 0xFF || b1 < 0xE0) break;
    int ver = (b1 >> 3) & 3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    int layer = (b1 >> 1) & 3;
    if (ver == 1 || layer != 1) break;
    int sr = (b2 >> 2) & 3, br = b2 >> 4;
    if (sr == 3 || br < 1 || br > 14) break;
    int rate = kRate1[sr] >> (ver == 3 ? 0 : ver == 2 ? 1 : 2);
    int64_t len = ver == 3 ? int64_t(144000) * kBitrate1[br] / rate : int64_t(72000) * kBitrate2[br] / rate;
    len += (b2 >> 1) & 1;
    if (len <= 23) break;
    pos += len;
  }
  if (frames <= 9) return fail;
  if (auto t = w.at(pos, 3); t && hasAt(*t, 0, "TAG")) pos += 128;
  return carvedAs(pos, "mp3", 2);
}

vintVal vint(Bytes b) {
  vintVal v;
  if (b.empty() || b[0] == 0) return v;
  int len = 1;
  while (!(b[0] & (0x80 >> (len - 1)))) ++len;
  if (size_t(len) > b.size()) return v;
  uint64_t val = b[0] & (0xFFu >> len);
  bool allOnes = val == (0xFFu >> len);
  for (int i = 1; i < len; ++i) {
    val = (val << 8) | b[size_t(i)];
    allOnes = allOnes && b[size_t(i)] == 0xFF;
  }
  v.value = allOnes ? -1 : int64_t(val);
  v.len = len;
  v.ok = true;
  return v;
}

carveResult carveMKV(win& w) {
  carveResult fail;
  auto h = w.at(0, 64);
  if (!h) return fail;
  vintVal hs = vint(h->subspan(4));
  if (!hs.ok || hs.value < 1 || hs.value > 1024) return fail;
  int64_t hdrEnd = 4 + hs.len + hs.value;
  const char* ext = "mkv";
  if (auto all = w.at(0, hdrEnd)) {
    std::string_view s(reinterpret_cast<const char*>(all->data()), all->size());
    if (s.find("webm") != std::string_view::npos) ext = "webm";
  }
  auto seg = w.at(hdrEnd, 12);
  if (!seg || !hasAt(*seg, 0, "\x18\x53\x80\x67")) return fail;
  vintVal ss = vint(seg->subspan(4));
  if (!ss.ok || ss.value <= 0) return fail;
  int64_t size = hdrEnd + 4 + ss.len + ss.value;
  if (ss.value > w.limit || size > w.limit) return fail;
  carveResult r = carvedAs(size, ext);
  // The segment's elements (meta seek, info, tracks, clusters, cues, …) must fill it exactly;
  // each is confirmed by the header after it, the last one's contents are tested again by
  // the sweep.
  int64_t p = hdrEnd + 4 + ss.len, lastData = p;
  bool fills = false;
  for (int k = 0; k < kMaxElements; ++k) {
    if (p == size) {
      fills = true;
      break;
    }
    auto e = w.at(p, 12);
    if (!e) break;
    const uint8_t b0 = (*e)[0];
    if (b0 == 0) break;
    int idLen = 1;
    while (idLen <= 4 && !(b0 & (0x80 >> (idLen - 1)))) ++idLen;
    if (idLen > 4) break;
    uint32_t id = 0;
    for (int i = 0; i < idLen; ++i) id = id << 8 | (*e)[size_t(i)];
    if (!segmentChild(id)) break;
    vintVal n = vint(e->subspan(size_t(idLen)));
    if (!n.ok || n.value < 0) break;
    lastData = p + idLen + n.len;
    p = lastData + n.value;
    if (p > size) break;
  }
  r.whole = false;
  r.sure = lastData;
  r.doubt = !fills;
  return r;
}

namespace {

using namespace std::string_view_literals;
constexpr int64_t MiB = 1 << 20;
constexpr int64_t GiB = int64_t(1) << 30;

constexpr Sig kISO{"", 0, isoHeadOK}, kRIFF{"RIFF"sv}, kEBML{"\x1A\x45\xDF\xA3"sv}, kASF{"\x30\x26\xB2\x75"sv};

bool mpegSync(Bytes b) { return b.size() >= 3 && b[0] == 0xFF && b[1] >= 0xE0; }
bool ftypBox(Bytes b) {
  if (b.size() < 12 || be32(b, 0) < 16 || be32(b, 0) > 4096) return false;
  return std::all_of(b.begin() + 8, b.begin() + 12, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}
bool riffForm(Bytes b) { return hasAt(b, 8, "AVI ") || hasAt(b, 8, "WAVE") || hasAt(b, 8, "WEBP"); }
bool id3Header(Bytes b) {
  return b.size() >= 10 && b[3] >= 2 && b[3] <= 4 && b[4] != 0xFF && ((b[6] | b[7] | b[8] | b[9]) & 0x80) == 0;
}
bool ebmlHeader(Bytes b) {
  vintVal v = vint(b.subspan(4));
  return v.ok && v.value >= 1 && v.value <= 1024;
}

constexpr Format kMedia[] = {
    {.ext = "mp4", .cat = CatVideos, .flags = FmtMovie, .head = {kISO}, .sweep = {"ftyp"sv, 4}, .strong = {"ftyp"sv, 4, ftypBox},
     .carve = carveBMFF, .yields = "mov heic avif cr3 m4a m4v 3gp", .limit = 32 * GiB, .budget = 32 * GiB + 32 * MiB},
    {.ext = "avi", .cat = CatVideos, .head = {kRIFF}, .sweep = kRIFF, .strong = {"RIFF"sv, 0, riffForm}, .carve = carveRIFF,
     .yields = "wav webp", .limit = 16 * GiB, .budget = 16 * GiB + 32 * MiB},
    {.ext = "mp3", .cat = CatMusic, .head = {{"ID3"sv}, {"", 0, mpegSync}}, .sweep = {"ID3"sv}, .strong = {"ID3"sv, 0, id3Header},
     .carve = carveMP3, .limit = 200 * MiB, .budget = 232 * MiB},
    {.ext = "mkv", .cat = CatVideos, .head = {kEBML}, .sweep = kEBML, .strong = {"\x1A\x45\xDF\xA3"sv, 0, ebmlHeader},
     .carve = carveMKV, .yields = "webm", .limit = 32 * GiB, .budget = 32 * GiB + 32 * MiB},
    // Carved by the records above.
    {.ext = "mov", .cat = CatVideos, .flags = FmtMovie, .head = {kISO}},
    {.ext = "m4v", .cat = CatVideos, .flags = FmtMovie, .head = {kISO}},
    {.ext = "3gp", .cat = CatVideos, .head = {kISO}},
    {.ext = "m4a", .cat = CatMusic, .head = {kISO}},
    {.ext = "wav", .cat = CatMusic, .head = {kRIFF}},
    {.ext = "webm", .cat = CatVideos, .head = {kEBML}},
    // Named only.
    {.ext = "wmv", .cat = CatVideos, .head = {kASF}},
    {.ext = "flv", .cat = CatVideos},
    {.ext = "mts", .cat = CatVideos},
    {.ext = "m2ts", .cat = CatVideos},
    {.ext = "ts", .cat = CatVideos},
    {.ext = "mpg", .aliases = "mpeg", .cat = CatVideos},
    {.ext = "vob", .cat = CatVideos},
    {.ext = "wma", .cat = CatMusic, .head = {kASF}},
    {.ext = "flac", .cat = CatMusic, .head = {{"fLaC"sv}}},
    {.ext = "ogg", .cat = CatMusic, .head = {{"OggS"sv}}},
    {.ext = "aac", .cat = CatMusic},
    {.ext = "amr", .cat = CatMusic},
};

}  // namespace

std::span<const Format> mediaFormats() { return kMedia; }

}  // namespace kv
