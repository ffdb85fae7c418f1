// Photo repair: a fixed ladder of attempts per format, least invasive first; an attempt counts
// only when a strict decode of its whole output succeeds (image_check.h), and the first one that
// does wins. JPEG: end marker appended, leading junk dropped, then the marker stream rebuilt
// (unknown and overlong segments dropped), and last the EXIF thumbnail. PNG: chunks re-walked
// from IHDR with fresh CRCs and an IEND. BMP: header fields made consistent and the pixel array
// padded or cut to its computed size.
#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "engine/base/textcase.h"
#include "engine/repair/image_check.h"
#include "engine/repair/repairers.h"

namespace kv {

std::string repairExt(std::string_view ext) {
  std::string_view e = trimSpace(ext);
  if (!e.empty() && e.front() == '.') e.remove_prefix(1);
  return asciiLower(e);
}

namespace {

const uint8_t kEOI[2] = {0xFF, 0xD9};

// Position of the first FF D8 FF at or after from with at least four bytes from it to the end.
size_t findSOI(Bytes d, size_t from) {
  for (size_t i = from; i + 4 <= d.size(); ++i) {
    const void* p = std::memchr(d.data() + i, 0xFF, d.size() - 3 - i);
    if (!p) break;
    i = size_t(static_cast<const uint8_t*>(p) - d.data());
    if (d[i + 1] == 0xD8 && d[i + 2] == 0xFF) return i;
  }
  return SIZE_MAX;
}

size_t findEOI(Bytes d, size_t from) {
  for (size_t i = from; i + 1 < d.size(); ++i) {
    const void* p = std::memchr(d.data() + i, 0xFF, d.size() - 1 - i);
    if (!p) break;
    i = size_t(static_cast<const uint8_t*>(p) - d.data());
    if (d[i + 1] == 0xD9) return i;
  }
  return SIZE_MAX;
}

bool keptMarker(uint8_t m) {
  return (m >= 0xC0 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCF) || m == 0xDA || m == 0xDB || m == 0xDD ||
         (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
}

bool endsWithEOI(Bytes d) { return d.size() >= 2 && d[d.size() - 2] == 0xFF && d[d.size() - 1] == 0xD9; }

std::vector<uint8_t> withEOI(Bytes d) {
  std::vector<uint8_t> v(d.size() + 2);
  if (!d.empty()) std::memcpy(v.data(), d.data(), d.size());
  v[d.size()] = kEOI[0];
  v[d.size() + 1] = kEOI[1];
  return v;
}

struct thumb {
  std::vector<uint8_t> data;
  int w = 0, h = 0;
};

// Each candidate costs a decode; a range packed with start markers (a hostile file, or a
// stream of small embedded pictures) must not turn the search quadratic.
constexpr int kThumbTries = 64;

constexpr uint64_t kBMPMaxBytes = uint64_t(512) << 20;
// A truncated BMP still holds most of its pixels; a few bytes that claim a picture hundreds of
// times their size are not a picture to pad. Up to 64 MiB is padded whatever the input.
constexpr uint64_t kBMPFreePad = uint64_t(64) << 20;
constexpr uint64_t kBMPPadFactor = 8;

}  // namespace

// The first embedded JPEG of at least 32 by 32 pixels in r.
std::optional<std::vector<uint8_t>> findEmbeddedJPEGThumb(Bytes r, int* w, int* h) {
  int tries = 0;
  for (size_t i = findSOI(r, 0); i != SIZE_MAX && tries < kThumbTries; i = findSOI(r, i + 1), ++tries) {
    size_t e = findEOI(r, i + 2);
    if (e != SIZE_MAX) {
      ImageCheck c = verifyJPEG(r.subspan(i, e + 2 - i));
      if (c.ok && c.Width >= 32 && c.Height >= 32) {
        if (w) *w = c.Width;
        if (h) *h = c.Height;
        return std::vector<uint8_t>(r.begin() + i, r.begin() + e + 2);
      }
    }
    ImageCheck c = verifyJPEG(r.subspan(i), Bytes(kEOI, 2));
    if (c.ok && c.Width >= 32 && c.Height >= 32) {
      if (w) *w = c.Width;
      if (h) *h = c.Height;
      return withEOI(r.subspan(i));
    }
  }
  return std::nullopt;
}

engErr repairJPEG(Bytes data, RepairOut& out) {
  size_t p = findSOI(data, 0);
  if (p == SIZE_MAX) return repairErr("JPEG 시작 시그니처(FF D8 FF)를 찾을 수 없습니다");
  Bytes D = data.subspan(p);
  auto accept = [&](std::vector<uint8_t> v, const ImageCheck& c, const char* note) {
    out.data = std::move(v);
    out.Width = c.Width;
    out.Height = c.Height;
    out.partial = false;
    out.Note = note;
    return engErr();
  };
  if (!endsWithEOI(D)) {
    ImageCheck c = verifyJPEG(D, Bytes(kEOI, 2));
    if (c.ok) return accept(withEOI(D), c, "JPEG 헤더·EOI 마커 복구 완료");
  } else {
    ImageCheck c = verifyJPEG(D);
    if (c.ok)
      return accept(std::vector<uint8_t>(D.begin(), D.end()), c,
                    p == 0 ? "JPEG 무결성 검증 완료 (정상 디코딩)" : "JPEG 선행 손상 데이터 제거 및 복구 완료");
  }

  // Rebuild the marker stream, keeping the segments a decoder needs.
  std::vector<uint8_t> o = {0xFF, 0xD8};
  std::optional<std::vector<uint8_t>> T;
  int tw = 0, th = 0;
  bool reached = false;
  size_t n = D.size(), j = 2;
  while (j + 1 < n) {
    if (D[j] != 0xFF) {
      size_t k = SIZE_MAX;
      for (size_t q = j + 1; q + 4 <= n; ++q) {
        const void* f = std::memchr(D.data() + q, 0xFF, n - 3 - q);
        if (!f) break;
        q = size_t(static_cast<const uint8_t*>(f) - D.data());
        if (keptMarker(D[q + 1])) {
          k = q;
          break;
        }
      }
      if (k == SIZE_MAX) break;
      j = k;
    }
    while (j + 1 < n && D[j + 1] == 0xFF) ++j;
    if (j + 1 >= n) break;
    uint8_t M = D[j + 1];
    if (M == 0xD9) {
      o.insert(o.end(), kEOI, kEOI + 2);
      reached = true;
      break;
    }
    if (M == 0x00 || M == 0x01 || (M >= 0xD0 && M <= 0xD8)) {
      j += 2;
      continue;
    }
    if (j + 4 > n) break;
    size_t L = be16(D, j + 2);
    if (L >= 2 && j + L + 2 <= n) {
      if (M == 0xE1 && !T) T = findEmbeddedJPEGThumb(D.subspan(j + 4, L - 2), &tw, &th);
      if (M == 0xDA) {
        o.insert(o.end(), D.begin() + j, D.begin() + j + L + 2);
        size_t s = j + L + 2, e = findEOI(D, s);
        if (e == SIZE_MAX) e = n;
        o.insert(o.end(), D.begin() + s, D.begin() + e);
        o.insert(o.end(), kEOI, kEOI + 2);
        reached = true;
        break;
      }
      if (keptMarker(M)) o.insert(o.end(), D.begin() + j, D.begin() + j + L + 2);
      j += L + 2;
    } else {
      size_t old = j;
      j += 2;
      if (M == 0xE1 && !T && old + 4 < n) T = findEmbeddedJPEGThumb(D.subspan(old + 4), &tw, &th);
    }
  }
  if (reached) {
    ImageCheck c = verifyJPEG(o);
    if (c.ok) return accept(std::move(o), c, "JPEG 세그먼트 재조립 복구 완료");
  }
  if (!T) T = findEmbeddedJPEGThumb(D.subspan(2), &tw, &th);
  if (T) {
    out.data = std::move(*T);
    out.Width = tw;
    out.Height = th;
    out.partial = true;
    out.Note = "원본 압축 스트림이 손상되어 내장 EXIF 썸네일 이미지를 복원했습니다";
    return {};
  }
  return repairErr("JPEG 이미지 데이터가 너무 심하게 손상되어 복구할 수 없습니다");
}

engErr repairPNG(Bytes data, RepairOut& out) {
  static const uint8_t ihdr[8] = {0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'};
  auto it = std::search(data.begin(), data.end(), ihdr, ihdr + 8);
  if (it == data.end()) return repairErr("PNG IHDR 헤더를 찾을 수 없습니다");
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> o(sig, sig + 8);
  o.reserve(data.size() + 20);
  bool idat = false, iend = false;
  size_t n = data.size();
  for (size_t a = size_t(it - data.begin()); a + 12 <= n;) {
    uint64_t len = be32(data, a);
    bool letters = true;
    for (int k = 0; k < 4; ++k) {
      uint8_t c = data[a + 4 + k];
      letters = letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    }
    if (!letters || a + 12 + len > n) break;
    o.insert(o.end(), data.begin() + a, data.begin() + a + 8 + len);
    uLong crc = crc32(0L, data.data() + a + 4, 4);
    // zlib's length argument is 32 bits wide; a chunk can be up to 4 GiB - 1.
    for (uint64_t done = 0; done < len;) {
      uInt part = uInt(std::min<uint64_t>(len - done, 1u << 30));
      crc = crc32(crc, data.data() + a + 8 + done, part);
      done += part;
    }
    for (int s = 24; s >= 0; s -= 8) o.push_back(uint8_t(crc >> s));
    if (std::memcmp(data.data() + a + 4, "IDAT", 4) == 0) idat = true;
    if (std::memcmp(data.data() + a + 4, "IEND", 4) == 0) {
      iend = true;
      break;
    }
    a += 12 + len;
  }
  if (!idat) return repairErr("유효한 PNG 이미지(IDAT) 청크를 찾을 수 없습니다");
  if (!iend) {
    static const uint8_t end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    o.insert(o.end(), end, end + 12);
  }
  ImageCheck c = verifyPNG(o);
  if (!c.ok) return repairErr("PNG 압축 픽셀(IDAT) 데이터가 손상되어 디코딩할 수 없습니다");
  out.data = std::move(o);
  out.Width = c.Width;
  out.Height = c.Height;
  out.partial = false;
  out.Note = "PNG 시그니처·CRC·IEND 청크 복구 완료";
  return {};
}

engErr repairBMP(Bytes data, RepairOut& out) {
  size_t at = SIZE_MAX;
  for (size_t i = 0; i + 1 < data.size(); ++i)
    if (data[i] == 'B' && data[i + 1] == 'M') {
      at = i;
      break;
    }
  if (at == SIZE_MAX || data.size() - at < 54) return repairErr("BMP 헤더(BM)를 찾을 수 없습니다");
  std::vector<uint8_t> b(data.begin() + at, data.end());
  auto put32 = [&](size_t i, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[i + k] = uint8_t(v >> (8 * k));
  };
  uint64_t dib = le32(b, 14);
  if (dib < 40 || 14 + dib > b.size()) return repairErr("지원하지 않거나 손상된 BMP DIB 헤더입니다");
  uint64_t H = 14 + dib;
  int64_t w = int32_t(le32(b, 18)), h = int32_t(le32(b, 22));
  uint16_t bpp = le16(b, 28);
  if (w < 1 || h == 0 || w > 32768 || (h < 0 ? -h : h) > 32768 || bpp == 0)
    return repairErr("유효한 BMP 해상도 정보가 없습니다");
  uint64_t off = le32(b, 10);
  if (off < H || off > b.size()) {
    off = H;
    put32(10, uint32_t(H));
  }
  bool partial = false;
  if (le32(b, 30) == 0) {
    uint64_t size = uint64_t(h < 0 ? -h : h) * ((uint64_t(w) * bpp + 31) / 32) * 4;
      if (off + size > kBMPMaxBytes || (off + size > kBMPFreePad && off + size > kBMPPadFactor * uint64_t(data.size())))
        return repairErr("유효한 BMP 해상도 정보가 없습니다");
    put32(34, uint32_t(size));
    uint64_t N = off + size;
    if (b.size() < N) {
      b.resize(N, 0);
      partial = true;
    } else if (b.size() > N) {
      b.resize(N);
    }
  }
  if (b.size() > UINT32_MAX) return repairErr("유효한 BMP 해상도 정보가 없습니다");
  put32(2, uint32_t(b.size()));
  ImageCheck c = decodeBMP(b);
  if (!c.ok) return repairErr("BMP 이미지 디코딩에 실패했습니다: " + c.err);
  out.data = std::move(b);
  out.Width = c.Width;
  out.Height = c.Height;
  out.partial = partial;
  out.Note = partial ? "잘린 BMP 하단 픽셀 영역을 보정하여 복구했습니다" : "BMP 헤더·파일 크기 복구 완료";
  return {};
}

engErr RepairPhoto(Bytes data, std::string_view ext, RepairOut& out) {
  std::string e = repairExt(ext);
  if (e == "jpg" || e == "jpeg") return repairJPEG(data, out);
  if (e == "png") return repairPNG(data, out);
  if (e == "bmp") return repairBMP(data, out);
  return repairErr("지원하지 않는 사진 형식입니다");
}

}  // namespace kv
