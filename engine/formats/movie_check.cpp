#include "engine/formats/movie_check.h"

#include <array>

#include "engine/base/bytes.h"

namespace kv {

bool movieContainerOK(const ReadAtFn& read, int64_t size) {
  bool mdat = false, moov = false;
  int64_t pos = 0;
  for (int64_t boxes = 0; pos < size; ++boxes) {
    if (boxes >= kMaxMovieBoxes) return false;
    const int64_t left = size - pos;
    if (left < 8) return false;
    std::array<uint8_t, 16> h{};
    IOResult r = read(std::span<uint8_t>(h.data(), 8), pos);
    if (r.n < 8 || (r.err && !r.err.isEOF())) return false;
    uint64_t sz = be32(h, 0);
    int64_t hdr = 8;
    if (sz == 1) {
      if (left < 16) return false;
      r = read(std::span<uint8_t>(h.data() + 8, 8), pos + 8);
      if (r.n < 8 || (r.err && !r.err.isEOF())) return false;
      sz = be64(h, 8);
      hdr = 16;
    } else if (sz == 0) {
      sz = uint64_t(left);
    }
    if (sz < uint64_t(hdr) || sz > uint64_t(left)) return false;
    if (hasAt(h, 4, "mdat") && sz > uint64_t(hdr)) mdat = true;
    if (hasAt(h, 4, "moov") && sz >= uint64_t(hdr) + 8) moov = true;
    pos += int64_t(sz);
  }
  return mdat && moov;
}

}  // namespace kv
