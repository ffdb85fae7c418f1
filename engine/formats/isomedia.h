// ISO media (MP4, MOV, HEIC, …): the one walk over a file's top-level boxes, shared by the
// carver (which finds where the file ends), the save's movie check (which tests that a saved
// copy is whole) and repair. A box is size(32, BE) + type(4); size 1 means a 64-bit size
// follows the type, size 0 means "to the end of the file".
//
// Cost: one header read (8 or 16 bytes) per top-level box, never the boxes' contents; the walk
// stops after maxBoxes boxes, so a hostile file bounds the reads it causes.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/base/bytes.h"

namespace kv {

struct isoBox {
  int64_t pos = 0;    // where the box starts
  uint64_t size = 0;  // whole box, header included
  int hdr = 8;        // header length: 8, or 16 with a 64-bit size
  std::array<uint8_t, 4> type{};
  bool is(const char (&t)[5]) const { return std::memcmp(type.data(), t, 4) == 0; }
};

enum class isoStop {
  End,       // the boxes reached the end exactly
  Short,     // a header could not be read (or fewer than 8 bytes were left)
  Bad,       // a size that is too small, too large, or 0 where the end is unknown
  Rejected,  // the visitor refused a box
  TooMany,   // maxBoxes boxes were walked
};

struct isoWalkOpts {
  int64_t end = 0;            // the walk covers [start, end)
  int64_t maxBoxes = 100000;  // bounds the reads a hostile file can cause
  // Bytes read per header: 16 serves a 64-bit size in the same read (a window's reads are
  // cheap when large), 8 reads the 64-bit size only when there is one.
  int headRead = 8;
  // Size 0 runs to `end` (a whole file); where the end is unknown (a carve) it stops the walk.
  bool zeroToEnd = false;
};

// Walks top-level boxes from `pos`, calling visit(const isoBox&) for each box whose size fits
// before `end`; visit returns false to stop. read(pos, n) answers std::optional<Bytes> of n
// bytes. On return `pos` is where the last accepted box ended.
template <class Read, class Visit>
isoStop walkIsoBoxes(Read&& read, int64_t& pos, const isoWalkOpts& o, Visit&& visit) {
  for (int64_t k = 0;; ++k) {
    if (pos >= o.end) return isoStop::End;
    if (k >= o.maxBoxes) return isoStop::TooMany;
    const int64_t left = o.end - pos;
    if (left < 8) return isoStop::Short;
    std::array<uint8_t, 16> h{};
    const int n = o.headRead >= 16 ? 16 : 8;
    std::optional<Bytes> b = read(pos, int64_t(n));
    if (!b || b->size() < size_t(n)) return isoStop::Short;
    std::memcpy(h.data(), b->data(), size_t(n));
    isoBox box;
    box.pos = pos;
    box.size = be32(h, 0);
    std::memcpy(box.type.data(), h.data() + 4, 4);
    if (box.size == 1) {
      if (n < 16) {
        if (left < 16) return isoStop::Short;
        std::optional<Bytes> x = read(pos + 8, 8);
        if (!x || x->size() < 8) return isoStop::Short;
        std::memcpy(h.data() + 8, x->data(), 8);
      }
      box.size = be64(h, 8);
      box.hdr = 16;
    } else if (box.size == 0) {
      if (!o.zeroToEnd) return isoStop::Bad;
      box.size = uint64_t(left);
    }
    if (box.size < 8 || box.size > uint64_t(left)) return isoStop::Bad;
    if (!visit(static_cast<const isoBox&>(box))) return isoStop::Rejected;
    pos += int64_t(box.size);
  }
}

// A type that may stand at a file's top level; anything else ends a carve's walk.
bool isoTopLevelType(const std::array<uint8_t, 4>& t);
// The verify pass's test of an ISO-media file's first bytes: a usual first box at offset 4.
bool isoHeadOK(Bytes head);

}  // namespace kv
