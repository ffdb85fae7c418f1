// Audio and video carvers. Sizes come from the container's own top-level structure.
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

#include "engine/carve/carve.h"

namespace kv {

namespace {

// Caps on the box, AVIX and frame walks, so that garbage which keeps passing the tests still ends.
constexpr int kMaxBoxes = 100000;
constexpr int kMaxAVIX = 1000;
constexpr int kMaxFrames = 2000000;

// The top-level box types the walk accepts. The first other type ends it, and the carved size
// stops before that box.
bool knownTopBox(const uint8_t* t) {
  static const char kTypes[][5] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta", "pdin", "moof", "mfra",
                                   "styp", "sidx", "ssix", "prft", "emsg", "pnot", "junk", "jumb", "udta", "XMP_"};
  for (auto& k : kTypes)
    if (std::memcmp(t, k, 4) == 0) return true;
  return false;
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
  int64_t pos = 0;
  bool mdat = false, index = false;
  for (int k = 0; k < kMaxBoxes; ++k) {
    auto b = w.at(pos, 16);
    if (!b) break;
    const uint8_t* t = b->data() + 4;
    if (!knownTopBox(t)) break;
    uint64_t size = be32(*b, 0);
    // A size of 1 takes the 64-bit size at 8, which is why 16 bytes are read per box. A size of 0
    // (to the end), or one reaching past w.limit, ends the walk there.
    if (size == 1) size = be64(*b, 8);
    if (size == 0 || size < 8 || size > uint64_t(w.limit - pos)) break;
    if (std::memcmp(t, "mdat", 4) == 0) mdat = true;
    if (std::memcmp(t, "moov", 4) == 0 || std::memcmp(t, "meta", 4) == 0 || std::memcmp(t, "moof", 4) == 0) index = true;
    pos += int64_t(size);
  }
  // Only a walk that met both media data and an index box (moov, meta or moof) counts as a file.
  // Its size is where the walk stopped, and the major brand at 8 picks the extension.
  if (!mdat || !index) return fail;
  std::string_view br(brand, 4);
  if (br == "qt  ") return carveOK(pos, "mov", CatVideos, 3);
  if (br == "heic" || br == "heix" || br == "mif1" || br == "msf1" || br == "hevc") return carveOK(pos, "heic", CatPhotos, 3);
  if (br == "avif") return carveOK(pos, "avif", CatPhotos, 3);
  if (br == "crx ") return carveOK(pos, "cr3", CatPhotos, 3);
  if (br == "M4A ") return carveOK(pos, "m4a", CatMusic, 3);
  if (br == "M4V " || br == "M4VH") return carveOK(pos, "m4v", CatVideos, 3);
  if (br.substr(0, 3) == "3gp" || br.substr(0, 3) == "3g2") return carveOK(pos, "3gp", CatVideos, 3);
  return carveOK(pos, "mp4", CatVideos, 3);
}

carveResult carveRIFF(win& w) {
  carveResult fail;
  auto h = w.at(0, 16);
  if (!h) return fail;
  uint32_t size = le32(*h, 4);
  if (size <= 55) return fail;
  // The RIFF size excludes its own 8-byte header, so size 1000 gives end 1008. Each following AVIX
  // part then adds its own size plus 8.
  int64_t end = int64_t(size) + 8;
  const char* ext;
  uint8_t cat;
  if (hasAt(*h, 8, "AVI ")) {
    ext = "avi";
    cat = CatVideos;
    for (int k = 0; k < kMaxAVIX; ++k) {
      auto x = w.at(end, 12);
      if (!x || !hasAt(*x, 0, "RIFF") || !hasAt(*x, 8, "AVIX")) break;
      end += int64_t(le32(*x, 4)) + 8;
    }
  } else if (hasAt(*h, 8, "WAVE")) {
    ext = "wav";
    cat = CatMusic;
  } else if (hasAt(*h, 8, "WEBP")) {
    ext = "webp";
    cat = CatPhotos;
  } else {
    return fail;
  }
  if (end > w.limit) return fail;
  return carveOK(end, ext, cat, 3);
}

carveResult carveMP3(win& w) {
  carveResult fail;
  auto h = w.at(0, 10);
  if (!h) return fail;
  uint8_t major = (*h)[3];
  if (major < 2 || major > 4) return fail;
  // The ID3v2 size is sync-safe, 7 bits per byte: 00 00 02 01 gives 2<<7 | 1 = 257. The frames
  // then start at 267, or at 277 with the footer flag.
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
    // b1 >= 0xE0 holds the last 3 of the 11 sync bits. Layer bits 01 are Layer III, the only layer
    // taken.
    if ((*f)[0] != 0xFF || b1 < 0xE0) break;
    int ver = (b1 >> 3) & 3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    int layer = (b1 >> 1) & 3;
    if (ver == 1 || layer != 1) break;
    int sr = (b2 >> 2) & 3, br = b2 >> 4;
    if (sr == 3 || br < 1 || br > 14) break;
    // The sample rate halves for MPEG-2 and quarters for MPEG-2.5. At MPEG-1, 128 kbps and 44100
    // Hz, the length is 144000 * 128 / 44100 = 417, plus 1 when the padding bit is set.
    int rate = kRate1[sr] >> (ver == 3 ? 0 : ver == 2 ? 1 : 2);
    int64_t len = ver == 3 ? int64_t(144000) * kBitrate1[br] / rate : int64_t(72000) * kBitrate2[br] / rate;
    len += (b2 >> 1) & 1;
    if (len <= 23) break;
    pos += len;
  }
  // At least ten frames are needed. A trailing ID3v1 TAG adds its 128 bytes.
  if (frames <= 9) return fail;
  if (auto t = w.at(pos, 3); t && hasAt(*t, 0, "TAG")) pos += 128;
  return carveOK(pos, "mp3", CatMusic, 2);
}

// EBML length: the count of leading zero bits plus one gives the byte count, and a first byte of 0
// fails. The marker bit is masked off, so 0x42 0x86 gives len 2 and value 0x286. All value bits
// set means an unknown size, returned as -1.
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
  // The header size follows the 4-byte EBML ID. Header bytes that contain "webm" anywhere give the
  // webm extension.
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
  // A Segment of unknown size (-1) or of size 0 fails. The file ends after the Segment's ID, its
  // length field and its content.
  if (!ss.ok || ss.value <= 0) return fail;
  int64_t size = hdrEnd + 4 + ss.len + ss.value;
  if (ss.value > w.limit || size > w.limit) return fail;
  return carveOK(size, ext, CatVideos, 3);
}

}  // namespace kv
