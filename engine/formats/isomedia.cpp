// The box types the ISO-media walks accept at a file's top level. Both tests look at fixed
// offsets of a few bytes; they cost nothing per byte of the file.
#include "engine/formats/isomedia.h"

#include <cstring>

namespace kv {

bool isoTopLevelType(const std::array<uint8_t, 4>& t) {
  static const char kTypes[][5] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta", "pdin", "moof", "mfra",
                                   "styp", "sidx", "ssix", "prft", "emsg", "pnot", "junk", "jumb", "udta", "XMP_"};
  for (auto& k : kTypes)
    if (std::memcmp(t.data(), k, 4) == 0) return true;
  return false;
}

bool isoHeadOK(Bytes h) {
  // A file's first box is usually "ftyp"; older QuickTime files start with one of the others.
  if (h.size() < 12) return false;
  for (auto box : {"ftyp", "moov", "wide", "mdat", "free", "skip"})
    if (std::memcmp(h.data() + 4, box, 4) == 0) return true;
  return false;
}

}  // namespace kv
