// The structural test for a saved ISO-media movie (MP4, MOV, M4V): the top-level boxes must
// tile the file exactly, with a non-empty "mdat" and a "moov" that holds at least one box.
// A recording cut short (no index) or a copy that lost its tail fails it.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "engine/io/disk.h"

namespace kv {

// A positioned reader: fills the buffer from the offset, answers the count and any error.
using ReadAtFn = std::function<IOResult(std::span<uint8_t>, int64_t)>;

// Whether a saved file with this extension gets the check (its format's record says so).
bool isMovieFormat(std::string_view ext);

bool movieContainerOK(const ReadAtFn& read, int64_t size);
inline bool movieContainerOK(RawReader& r, int64_t size) {
  return movieContainerOK([&r](std::span<uint8_t> b, int64_t off) { return r.ReadAt(b, off); }, size);
}

// A file walk longer than this many top-level boxes is not a movie we trust (fragmented
// recordings stay far below it); it bounds the reads a hostile copy can cause.
constexpr int64_t kMaxMovieBoxes = 1000000;

}  // namespace kv
