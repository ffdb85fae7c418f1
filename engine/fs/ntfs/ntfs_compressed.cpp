// NTFS compressed files. The data attribute is cut into compression units of Comp bytes
// (16 clusters on real volumes). Within a unit, runs that hold all Comp bytes mean the unit was
// stored plainly; runs followed by a sparse tail mean the allocated part holds LZNT1 chunks;
// a unit that is sparse throughout reads as zeros. LZNT1 chunks each stand for 4096 bytes of
// output: a 16-bit header (bits 0-11 size - 3 of the whole chunk, bit 15 compressed), then
// either the bytes themselves or groups of a flag byte and eight literals or copy tokens whose
// displacement/length split widens with the position inside the chunk.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/fs/ntfs/lznt1.h"
#include "engine/i18n/i18n.h"

namespace kv {

namespace {

constexpr size_t kChunkOut = 4096;

struct seg {
  int64_t off;  // absolute byte offset on the disk, -1 for a sparse piece
  int64_t len;
};

}  // namespace

size_t lznt1(Bytes in, std::span<uint8_t> out) {
  size_t i = 0, k = 0, end = 0;
  const size_t olen = out.size();
  while (i + 2 <= in.size() && k < olen) {
    uint16_t h = le16(in, i);
    if (h == 0) break;
    size_t chunkEnd = std::min(in.size(), i + 3 + (h & 0x0FFF));
    size_t p = i + 2;
    i = chunkEnd;
    if (!(h & 0x8000)) {
      size_t n = std::min(chunkEnd - p, olen - k);
      std::copy_n(in.begin() + ptrdiff_t(p), n, out.begin() + ptrdiff_t(k));
      k += n;
      end = k;
      continue;
    }
    const size_t a = k;
    // A chunk never stands for more than 4096 bytes; stopping there also keeps the
    // displacement split below within the 12 bits of a token.
    const size_t lim = std::min(olen, a + kChunkOut);
    bool bad = false;
    while (!bad && p < chunkEnd && k < lim) {
      uint8_t flags = in[p++];
      for (int bit = 0; bit < 8 && p < chunkEnd && k < lim; ++bit) {
        if (!((flags >> bit) & 1)) {
          out[k++] = in[p++];
          continue;
        }
        if (p + 2 > chunkEnd) {
          bad = true;
          break;
        }
        uint16_t tok = le16(in, p);
        p += 2;
        size_t pos = k - a;
        int m = 0;
        for (size_t v = pos > 0 ? pos - 1 : 0; v >= 16; v >>= 1) ++m;
        size_t dist = size_t(tok >> (12 - m)) + 1;
        size_t len = size_t(tok & (0x0FFF >> m)) + 3;
        if (dist > pos) {
          bad = true;
          break;
        }
        len = std::min(len, lim - k);
        // An overlapping copy repeats what it has just written. Copy in steps that never
        // overlap their source: the source always starts at the token's first source byte,
        // and the step doubles (a multiple of the distance keeps the period).
        const size_t src = k - dist;
        for (size_t step = dist; len > 0; step *= 2) {
          size_t n = std::min(len, step);
          std::memcpy(out.data() + k, out.data() + src, n);
          k += n;
          len -= n;
        }
      }
    }
    end = k;
    bool more = i + 2 <= in.size() && le16(in, i) != 0;
    if (k - a < kChunkOut && more) k = a + kChunkOut;
  }
  return std::min(end, olen);
}

engErr streamComp(Disk& d, const std::atomic<bool>& stop, const FileEntry& f, Sink& w) {
  const int64_t comp = f.Comp;
  if (comp < kMinCompUnit || comp > kMaxCompUnit) return unexpectedEOF();
  const int64_t size = d.Size();

  std::vector<uint8_t> buf(static_cast<size_t>(comp)), packed;
  std::vector<seg> unit;
  int64_t filled = 0;

  auto flush = [&]() -> engErr {
    if (filled == 0) return {};
    std::fill(buf.begin(), buf.end(), uint8_t(0));
    int64_t stored = 0;
    for (auto& p : unit)
      if (p.off >= 0) stored += p.len;
    if (stored > 0 && (stored >= comp || stored == filled)) {
      int64_t at = 0;
      for (auto& p : unit) {
        if (p.off >= 0) d.ReadAt(buf.data() + at, p.len, p.off);
        at += p.len;
      }
    } else if (stored > 0) {
      packed.resize(size_t(stored));
      int64_t at = 0;
      for (auto& p : unit) {
        if (p.off < 0) continue;
        d.ReadAt(packed.data() + at, p.len, p.off);
        at += p.len;
      }
      lznt1(packed, buf);
    }
    IOResult r = w.Write(Bytes(buf.data(), size_t(filled)));
    unit.clear();
    filled = 0;
    return r.err;
  };

  for (const Run& r : f.Runs) {
    for (int64_t pos = 0; pos < r.Len;) {
      int64_t take = std::min(r.Len - pos, comp - filled);
      if (r.Off >= 0) {
        // Read errors inside the disk only leave zeros; a piece past its end cuts the file
        // short here, before the unit that holds it is written.
        if (r.Off > size || pos > size - r.Off || take > size - r.Off - pos) return unexpectedEOF();
        unit.push_back({r.Off + pos, take});
      } else {
        unit.push_back({-1, take});
      }
      filled += take;
      pos += take;
      if (filled == comp) {
        if (stop.load()) return engErr(L("중지됨"));
        if (engErr e = flush()) return e;
      }
    }
  }
  if (engErr e = flush()) return e;
  return unexpectedEOF();
}

}  // namespace kv
