// Allocation tables, cluster bitmaps and cluster extents shared by the FAT and exFAT readers.
// Bounds: a table is read only as far as its region, the disk and kMaxTableEntries allow, and
// chains stop at a repeated cluster or their length limit, so a looping or absurd table costs
// no more than the volume's real size.
#include <algorithm>
#include <bit>

#include "engine/fs/fat/fat_internal.h"

namespace kv {

void appendExt(std::vector<clusExt>& v, uint32_t start, uint32_t n) {
  if (n == 0) return;
  if (!v.empty() && uint64_t(v.back().start) + v.back().n == start && uint64_t(v.back().n) + n <= UINT32_MAX) {
    v.back().n += n;
    return;
  }
  v.push_back({start, n});
}

void appendClus(std::vector<clusExt>& v, uint32_t c) { appendExt(v, c, 1); }

uint64_t clusCount(const std::vector<clusExt>& v) {
  uint64_t n = 0;
  for (auto& e : v) n += e.n;
  return n;
}

std::vector<Run> clusRuns(const std::vector<clusExt>& v, int64_t heap, int64_t cs) {
  std::vector<Run> out;
  for (auto& e : v) {
    int64_t off = heap + (int64_t(e.start) - 2) * cs;
    int64_t len = int64_t(e.n) * cs;
    if (!out.empty() && out.back().Off + out.back().Len == off) out.back().Len += len;
    else out.push_back({off, len});
  }
  return out;
}

void clusterBits::reset(uint64_t nbits) {
  nbits_ = nbits;
  w_.assign(size_t((nbits + 63) / 64), 0);
  pre_.clear();
}

void clusterBits::set(uint64_t i) {
  if (i < nbits_) w_[i >> 6] |= uint64_t(1) << (i & 63);
}

void clusterBits::finish() {
  pre_.resize(w_.size() + 1);
  pre_[0] = 0;
  for (size_t i = 0; i < w_.size(); ++i) pre_[i + 1] = pre_[i] + uint64_t(std::popcount(w_[i]));
}

uint64_t clusterBits::rank(uint64_t i) const {
  if (i >= nbits_) return pre_.empty() ? 0 : pre_.back();
  uint64_t r = pre_[i >> 6];
  if (i & 63) r += uint64_t(std::popcount(w_[i >> 6] & ((uint64_t(1) << (i & 63)) - 1)));
  return r;
}

uint64_t clusterBits::count(uint64_t a, uint64_t b) const {
  if (pre_.empty() || a >= b) return 0;
  return rank(b) - rank(a);
}

uint64_t clusterBits::nextSet(uint64_t a, uint64_t b) const {
  uint64_t end = std::min(b, nbits_);
  while (a < end) {
    uint64_t word = w_[a >> 6] >> (a & 63);
    if (word) return std::min(b, a + uint64_t(std::countr_zero(word)));
    a = (a | 63) + 1;
  }
  return b;
}

uint64_t clusterBits::nextClear(uint64_t a, uint64_t b) const {
  uint64_t end = std::min(b, nbits_);
  while (a < end) {
    uint64_t word = ~w_[a >> 6] >> (a & 63);
    if (word) return std::min(end, a + uint64_t(std::countr_zero(word)));
    a = (a | 63) + 1;
  }
  // Past the end every cluster counts as clear.
  return std::min(std::max(a, nbits_), b);
}

bool clusSeen::has(uint32_t c) const {
  auto it = iv_.upper_bound(c);
  if (it == iv_.begin()) return false;
  --it;
  return c < it->second;
}

void clusSeen::add(uint32_t c) {
  if (has(c)) return;
  auto it = iv_.upper_bound(c);
  bool joinNext = it != iv_.end() && it->first == uint64_t(c) + 1;
  if (it != iv_.begin()) {
    auto p = std::prev(it);
    if (p->second == c) {
      p->second = c + 1;
      if (joinNext) {
        p->second = it->second;
        iv_.erase(it);
      }
      return;
    }
  }
  if (joinNext) {
    uint32_t end = it->second;
    iv_.erase(it);
    iv_[c] = end;
    return;
  }
  iv_[c] = c + 1;
}

std::vector<uint8_t> readZero(Disk& d, int64_t off, int64_t len) {
  std::vector<uint8_t> b(size_t(std::max<int64_t>(len, 0)), 0);
  if (len > 0 && off >= 0) d.ReadAt(b.data(), len, off);  // errors leave zeros
  return b;
}

std::vector<uint32_t> decodeFAT(Bytes raw, int type, uint64_t entries) {
  std::vector<uint32_t> t(size_t(entries), 0);
  for (uint64_t n = 0; n < entries; ++n) {
    if (type == 12) {
      size_t i = size_t(n + n / 2);
      if (i + 1 >= raw.size()) break;
      uint32_t v = le16(raw, i);
      if (n & 1) v >>= 4;
      t[n] = v & 0x0FFF;
    } else if (type == 16) {
      if (n * 2 + 2 > raw.size()) break;
      t[n] = le16(raw, size_t(n * 2));
    } else {
      if (n * 4 + 4 > raw.size()) break;
      t[n] = le32(raw, size_t(n * 4)) & 0x0FFFFFFF;
    }
  }
  return t;
}

bool fatVol::eoc(uint32_t v) const {
  if (g.type == 12) return v > 0xFF7;
  if (g.type == 16) return v > 0xFFF7;
  return v > 0x0FFFFFF7;
}

void fatVol::indexTable() {
  used.reset(table.size());
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i]) used.set(i);
  used.finish();
}

engErr fatVol::loadTable() {
  // Cluster numbers past what the format can address are not clusters.
  uint64_t maxClus = g.type == 12 ? 4084 : g.type == 16 ? 65524 : 0x0FFFFFF5;
  if (uint64_t(g.clusters) > maxClus) g.clusters = int64_t(maxClus);
  uint64_t want = uint64_t(g.clusters) + 2;
  // Only entries that the table region and the disk really hold are decoded, so a boot sector
  // claiming a huge volume cannot make us allocate more than the disk could back.
  int64_t bits = g.type == 12 ? 12 : g.type == 16 ? 16 : 32;
  int64_t tabOff = base + g.fatOff;
  int64_t region = std::min<int64_t>(g.fatSize, std::max<int64_t>(d->Size() - tabOff, 0));
  uint64_t fit = uint64_t(region) * 8 / uint64_t(bits);
  uint64_t entries = std::min({want, fit, kMaxTableEntries});
  if (g.type != 32) {
    int64_t bytes = g.type == 12 ? int64_t((3 * want + 7) / 2 + 1) : int64_t(2 * want);
    bytes = std::min(bytes, region);
    auto raw = readZero(*d, tabOff, bytes);
    table = decodeFAT(raw, g.type, entries);
  } else {
    // FAT32 entries are read straight into the table in pieces: no second copy of a large table.
    table.assign(size_t(entries), 0);
    const uint64_t piece = uint64_t(1) << 20;
    for (uint64_t i = 0; i < entries; i += piece) {
      uint64_t k = std::min(piece, entries - i);
      d->ReadAt(reinterpret_cast<uint8_t*>(table.data() + i), int64_t(k * 4), tabOff + int64_t(i * 4));
    }
    // The entries were read in place: a little-endian host only masks the reserved high bits.
    if constexpr (std::endian::native == std::endian::little)
      for (auto& v : table) v &= 0x0FFFFFFF;
    else
      for (auto& v : table) v = le32(Bytes(reinterpret_cast<const uint8_t*>(&v), 4), 0) & 0x0FFFFFFF;
  }
  indexTable();
  return {};
}

std::vector<uint32_t> fatVol::chain(uint32_t first, uint64_t limit) const {
  std::vector<uint32_t> out;
  clusSeen seen;
  uint32_t c = first;
  while (valid(c) && !seen.has(c) && out.size() < limit) {
    out.push_back(c);
    seen.add(c);
    uint32_t v = entry(c);
    if (v == 0 || eoc(v)) break;
    c = v;
  }
  return out;
}

}  // namespace kv
