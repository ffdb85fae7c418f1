// The saved-movie check over the shared top-level box walk. It reads one box header per
// top-level box of the saved copy (at most kMaxMovieBoxes of them), never the media data.
#include "engine/formats/movie_check.h"

#include <array>

#include "engine/base/bytes.h"
#include "engine/formats/formats.h"
#include "engine/formats/isomedia.h"

namespace kv {

bool isMovieFormat(std::string_view ext) {
  const Format* f = FindFormat(ext);
  return f && (f->flags & FmtMovie);
}

bool movieContainerOK(const ReadAtFn& read, int64_t size) {
  bool mdat = false, moov = false;
  std::array<uint8_t, 16> buf{};
  auto rd = [&](int64_t pos, int64_t n) -> std::optional<Bytes> {
    IOResult r = read(std::span<uint8_t>(buf.data(), size_t(n)), pos);
    if (r.n < n || (r.err && !r.err.isEOF())) return std::nullopt;
    return Bytes(buf.data(), size_t(n));
  };
  isoWalkOpts o;
  o.end = size;
  o.maxBoxes = kMaxMovieBoxes;
  o.headRead = 8;
  o.zeroToEnd = true;
  int64_t pos = 0;
  isoStop st = walkIsoBoxes(rd, pos, o, [&](const isoBox& b) {
    if (b.size < uint64_t(b.hdr)) return false;
    if (b.is("mdat") && b.size > uint64_t(b.hdr)) mdat = true;
    if (b.is("moov") && b.size >= uint64_t(b.hdr) + 8) moov = true;
    return true;
  });
  return st == isoStop::End && mdat && moov;
}

}  // namespace kv
