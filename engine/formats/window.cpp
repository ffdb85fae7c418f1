// The window carvers read through. Reads are at least `minRead` bytes so that the many small
// header reads of a box or entry walk are served from one disk read, and every read is charged
// to the candidate's budget: a false signature costs at most its budget, never gigabytes.
#include <algorithm>
#include <cstring>

#include "engine/formats/window.h"
#include "engine/base/port.h"

namespace kv {

namespace {
constexpr int64_t kFindWin = 1 << 20;
}  // namespace

int64_t win::end() const {
  if (!disk || base < 0) return 0;
  return std::max<int64_t>(0, std::min(limit, disk->Size() - base));
}

std::optional<Bytes> win::at(int64_t p, int64_t n) {
  if (p < 0 || n < 0 || base < 0 || !disk || !buf) return std::nullopt;
  if (p > limit - n) return std::nullopt;
  const int64_t dsize = disk->Size();
  if (base + p > dsize - n) return std::nullopt;
  if (bufAt >= 0 && p >= bufAt && p + n <= bufAt + bufLen) return Bytes(buf->data() + (p - bufAt), size_t(n));
  int64_t rd = std::min(std::max(n, minRead), dsize - (base + p));
  if (rd > budget - used) return std::nullopt;
  used += rd;
  if (int64_t(buf->size()) < rd) buf->resize(size_t(rd));
  // A failed read leaves zeros for unreadable sectors; the carver sees them as data.
  disk->ReadAt(buf->data(), rd, base + p);
  bufAt = p;
  bufLen = rd;
  return Bytes(buf->data(), size_t(n));
}

int64_t win::find2(std::string_view pat, int64_t from, int64_t to, int64_t* searched) {
  const int64_t len = int64_t(pat.size());
  to = std::min(to, limit);
  if (searched) *searched = from;
  if (len == 0 || from < 0 || !disk) return -1;
  int64_t pos = from;
  // Windows grow from one minimum read to 1 MiB: an end marker is usually close to where the
  // search starts, and a ZIP's or PDF's first window should not cost a megabyte.
  int64_t want = std::min(kFindWin, std::max<int64_t>(minRead, len));
  for (;;) {
    int64_t n = std::min({want, to - pos, disk->Size() - base - pos});
    if (n < len) return -1;
    auto b = at(pos, n);
    if (!b) return -1;
    const void* hit = memFind(b->data(), b->size(), pat.data(), size_t(len));
    if (hit) return pos + (static_cast<const uint8_t*>(hit) - b->data());
    if (searched) *searched = pos + n;
    if (n < want) return -1;
    pos += n - len + 1;
    want = std::min(kFindWin, want * 2);
  }
}

int64_t win::nextStart(int64_t from, int64_t to) {
  if (!disk || from < 0) return -1;
  const int64_t S = std::max<int64_t>(disk->Sector, 512);
  to = std::min(to, end());
  int64_t p = (from + S - 1) / S * S;
  while (p < to) {
    // Windows of positions up to `to`, each holding the 64 bytes a test may look at.
    const int64_t n = std::min<int64_t>({kFindWin, end() - p, to - p + 64});
    if (n < 16) return -1;
    auto b = at(p, n);
    if (!b) return -1;
    int64_t q = p;
    for (; q < to && q - p + 16 <= n; q += S) {
      if (q - p + 64 > n && p + n < std::min(end(), to)) break;  // tested again at the next window's start
      if (strongStart(b->subspan(size_t(q - p)))) return q;
    }
    if (q == p) return -1;
    p = q;
  }
  return -1;
}

int64_t win::find(std::string_view pat, int64_t from, int64_t to) {
  const int64_t len = int64_t(pat.size());
  to = std::min(to, limit);
  if (len == 0 || from < 0 || to - from < len) return -1;
  if (!absent) return find2(pat, from, to);
  // Starts in [qlo, qhi) are what this search asks about.
  const int64_t qlo = base + from, qhi = base + to - len + 1;
  auto it = absent->m.find(pat);
  bool covers = it != absent->m.end() && it->second.lo <= qlo && qlo <= it->second.hi;
  if (covers && it->second.hi >= qhi) return -1;
  int64_t start = covers ? std::max(from, it->second.hi - base) : from;
  int64_t searched = start;
  int64_t r = find2(pat, start, to, &searched);
  int64_t hi = r >= 0 ? base + r : base + std::max(start, searched - len + 1);
  if (covers) {
    it->second.hi = std::max(it->second.hi, hi);
  } else {
    absent->m[std::string(pat)] = {qlo, hi};
  }
  return r;
}

}  // namespace kv
