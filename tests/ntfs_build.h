// Builders for hand-made NTFS structures: attributes, file records with their update-sequence
// protection, run lists, and small whole volumes in memory. Real volumes come from
// tests/fixtures/make_ntfs.sh; these are for the damage and edge cases real tools never write.
#pragma once
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fs/ntfs/ntfs.h"

namespace ntfstest {

using bytes = std::vector<uint8_t>;

inline void put16(bytes& b, size_t i, uint64_t v) { for (int k = 0; k < 2; ++k) b[i + k] = uint8_t(v >> (8 * k)); }
inline void put32(bytes& b, size_t i, uint64_t v) { for (int k = 0; k < 4; ++k) b[i + k] = uint8_t(v >> (8 * k)); }
inline void put64(bytes& b, size_t i, uint64_t v) { for (int k = 0; k < 8; ++k) b[i + k] = uint8_t(v >> (8 * k)); }

inline bytes utf16(const std::u16string& s) {
  bytes o;
  for (char16_t c : s) o.push_back(uint8_t(c)), o.push_back(uint8_t(c >> 8));
  return o;
}

// FILETIME of a UTC instant given as seconds since 1970.
inline uint64_t ft(int64_t unix) { return uint64_t(unix) * 10000000ULL + 116444736000000000ULL; }

inline bytes encodeRuns(const std::vector<kv::lrun>& runs) {
  bytes o;
  int64_t prev = 0;
  auto sbytes = [](int64_t v) {
    int n = 1;
    while (n < 8 && !(v >= -(int64_t(1) << (8 * n - 1)) && v < (int64_t(1) << (8 * n - 1)))) ++n;
    return n;
  };
  for (auto& r : runs) {
    int L = 1;
    while (L < 8 && (uint64_t(r.n) >> (8 * L))) ++L;
    int O = 0;
    int64_t d = 0;
    if (r.lcn >= 0) d = r.lcn - prev, O = sbytes(d), prev = r.lcn;
    o.push_back(uint8_t(L | (O << 4)));
    for (int i = 0; i < L; ++i) o.push_back(uint8_t(uint64_t(r.n) >> (8 * i)));
    for (int i = 0; i < O; ++i) o.push_back(uint8_t(uint64_t(d) >> (8 * i)));
  }
  o.push_back(0);
  return o;
}

inline bytes resAttr(uint32_t type, const bytes& value, uint16_t flags = 0, const std::u16string& name = u"") {
  bytes nm = utf16(name);
  size_t voff = (24 + nm.size() + 7) & ~size_t(7);
  size_t len = (voff + value.size() + 7) & ~size_t(7);
  bytes a(len, 0);
  put32(a, 0, type);
  put32(a, 4, len);
  a[9] = uint8_t(name.size());
  put16(a, 10, 24);
  put16(a, 12, flags);
  put32(a, 16, value.size());
  put16(a, 20, voff);
  std::copy(nm.begin(), nm.end(), a.begin() + 24);
  std::copy(value.begin(), value.end(), a.begin() + voff);
  return a;
}

inline bytes nonresAttr(uint32_t type, int64_t vcn, const std::vector<kv::lrun>& runs, int64_t size, uint16_t flags = 0,
                        uint8_t cu = 0, const std::u16string& name = u"") {
  bytes rl = encodeRuns(runs), nm = utf16(name);
  size_t roff = (64 + nm.size() + 7) & ~size_t(7);
  size_t len = (roff + rl.size() + 7) & ~size_t(7);
  bytes a(len, 0);
  int64_t n = 0;
  for (auto& r : runs) n += r.n;
  put32(a, 0, type);
  put32(a, 4, len);
  a[8] = 1;
  a[9] = uint8_t(name.size());
  put16(a, 10, 64);
  put16(a, 12, flags);
  put64(a, 16, uint64_t(vcn));
  put64(a, 24, uint64_t(vcn + n - 1));
  put16(a, 32, roff);
  a[34] = cu;
  put64(a, 40, uint64_t(size));
  put64(a, 48, uint64_t(size));
  put64(a, 56, uint64_t(size));
  std::copy(nm.begin(), nm.end(), a.begin() + 64);
  std::copy(rl.begin(), rl.end(), a.begin() + roff);
  return a;
}

inline bytes stdInfo(int64_t ctime, int64_t mtime) {
  bytes v(48, 0);
  put64(v, 0, ft(ctime));
  put64(v, 8, ft(mtime));
  return resAttr(0x10, v);
}

inline uint64_t ref(uint32_t num, uint16_t seq) { return uint64_t(num) | (uint64_t(seq) << 48); }

inline bytes fileName(uint64_t parent, const std::u16string& name, uint8_t ns = 1, int64_t size = 0, int64_t mtime = 0) {
  bytes v(66 + 2 * name.size(), 0);
  put64(v, 0, parent);
  put64(v, 8, mtime ? ft(mtime) : 0);
  put64(v, 16, mtime ? ft(mtime) : 0);
  put64(v, 48, uint64_t(size));
  v[64] = uint8_t(name.size());
  v[65] = ns;
  bytes n = utf16(name);
  std::copy(n.begin(), n.end(), v.begin() + 66);
  return resAttr(0x30, v);
}

inline bytes dataRes(const bytes& v, uint16_t flags = 0) { return resAttr(0x80, v, flags); }

// A file record: header of the newer layout (update sequence at 0x30, own number at 44) unless
// oldLayout, the attributes, the end marker, and the update-sequence protection applied.
struct Rec {
  uint32_t num = 0;
  uint16_t seq = 1;
  uint16_t flags = 1;
  uint64_t base = 0;
  std::vector<bytes> attrs;
  bool oldLayout = false;
  int size = 1024;

  bytes build() const {
    bytes r(size_t(size), 0);
    std::memcpy(r.data(), "FILE", 4);
    size_t usa = oldLayout ? 0x2A : 0x30;
    size_t cnt = size_t(size) / 512 + 1;
    put16(r, 4, usa);
    put16(r, 6, cnt);
    put16(r, 16, seq);
    put16(r, 18, 1);
    size_t off = std::max<size_t>(56, (usa + 2 * cnt + 7) & ~size_t(7));
    put16(r, 20, off);
    put16(r, 22, flags);
    put32(r, 28, size);
    put64(r, 32, base);
    if (!oldLayout) put32(r, 44, num);
    for (auto& a : attrs) {
      std::copy(a.begin(), a.end(), r.begin() + off);
      off += a.size();
    }
    put32(r, off, 0xFFFFFFFF);
    put32(r, 24, off + 8);
    put16(r, usa, 0x0A0B);
    for (size_t i = 1; i < cnt; ++i) {
      r[usa + 2 * i] = r[512 * i - 2];
      r[usa + 2 * i + 1] = r[512 * i - 1];
      put16(r, 512 * i - 2, 0x0A0B);
    }
    return r;
  }
};

// A small NTFS volume in memory: 512-byte sectors and clusters, 1024-byte records, the MFT at
// cluster 32 (128 records), its mirror at cluster 16, the bitmap at cluster 300; clusters below
// 400 are in use. Records 0
// ($MFT), 5 (root) and 6 ($Bitmap) are written by finish(); tests add their own from 24 on.
struct Vol {
  static constexpr int64_t cs = 512;
  static constexpr int64_t mftLCN = 32, mirrLCN = 16, bmLCN = 300;
  static constexpr int nrec = 128;
  int64_t clusters;
  std::vector<kv::lrun> mftRuns = {{mftLCN, nrec * 1024 / cs}};  // where the MFT's clusters are
  int64_t mftBytes = nrec * 1024;                                 // the MFT's size as record 0 states it
  bytes img;
  bytes used;  // the allocation bitmap

  explicit Vol(int64_t clusters_ = 12000) : clusters(clusters_), img(size_t(clusters_ * cs), 0), used(size_t((clusters_ + 7) / 8), 0) {
    for (int64_t c = 0; c < 400; ++c) mark(c);
  }
  void mark(int64_t c, bool on = true) {
    if (on) used[size_t(c / 8)] |= uint8_t(1 << (c % 8));
    else used[size_t(c / 8)] &= uint8_t(~(1 << (c % 8)));
  }
  void markRange(int64_t c, int64_t n, bool on = true) {
    for (int64_t k = 0; k < n; ++k) mark(c + k, on);
  }
  bytes bootSector() const {
    bytes b(512, 0);
    b[0] = 0xEB, b[1] = 0x52, b[2] = 0x90;
    std::memcpy(b.data() + 3, "NTFS    ", 8);
    put16(b, 11, 512);
    b[13] = 1;
    put64(b, 40, uint64_t(clusters - 1));
    put64(b, 48, mftLCN);
    put64(b, 56, mirrLCN);
    b[64] = 0xF6;  // 1024-byte records
    b[510] = 0x55, b[511] = 0xAA;
    return b;
  }
  // Writes record bytes at MFT position pos, following the MFT's runs (a record may straddle two).
  void putRaw(int64_t pos, const bytes& b) {
    int64_t at = pos * 1024;
    for (size_t i = 0; i < b.size(); ++i, ++at) {
      int64_t v = at;
      for (auto& r : mftRuns) {
        if (v < r.n * cs) {
          img[size_t(r.lcn * cs + v)] = b[i];
          break;
        }
        v -= r.n * cs;
      }
    }
  }
  void putRec(int64_t pos, const Rec& r) { putRaw(pos, r.build()); }
  void put(int64_t off, const bytes& b) { std::copy(b.begin(), b.end(), img.begin() + off); }
  Rec mftRecord() const {
    return Rec{0, 1, 1, 0, {fileName(ref(5, 5), u"$MFT", 3), nonresAttr(0x80, 0, mftRuns, mftBytes)}};
  }
  // Writes boot sector, $MFT (and its mirror), root and $Bitmap; returns the image.
  bytes finish(bool writeBoot = true) {
    if (writeBoot) put(0, bootSector());
    put(int64_t(img.size()) - 512, bootSector());
    putRec(0, mftRecord());
    bytes r0 = mftRecord().build();
    put(mirrLCN * cs, r0);
    putRec(5, Rec{5, 5, 3, 0, {fileName(ref(5, 5), u".", 3)}});
    int64_t bmBytes = int64_t(used.size());
    putRec(6, Rec{6, 6, 1, 0, {fileName(ref(5, 5), u"$Bitmap", 3), nonresAttr(0x80, 0, {{bmLCN, (bmBytes + cs - 1) / cs}}, bmBytes)}});
    put(bmLCN * cs, used);
    return img;
  }
};

}  // namespace ntfstest
