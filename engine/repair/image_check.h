// Strict decoders that decide whether a repair attempt is accepted. A lenient decoder would
// accept almost any byte soup (it fills missing data with grey), which would make the photo
// ladder meaningless, so every decoder warning counts as a failure here. Each check decodes the
// whole picture and keeps only one row in memory; the JPEG decoder's own working memory is
// capped, so a header that claims a huge picture fails instead of allocating without bound.
#pragma once
#include <string>

#include "engine/base/bytes.h"

namespace kv {

struct ImageCheck {
  bool ok = false;
  int Width = 0, Height = 0;
  std::string err;  // the decoder's message when not ok
};

// The JPEG formed by body followed by tail (tail lets a caller try "these bytes plus an end
// marker" without copying the body). Baseline and progressive.
ImageCheck verifyJPEG(Bytes body, Bytes tail = {});
ImageCheck verifyPNG(Bytes data);
// Our own BMP decoder. Accepts a DIB header of 40, 108 or 124 bytes, one plane, no compression
// (or bit fields with the standard masks, 32 bits per pixel), 1/2/4/8 bits per pixel with the
// palette right after the headers and the pixels right after the palette, or 24/32 bits per
// pixel with the pixels right after the headers. err is its message ("bmp: ...") otherwise.
ImageCheck decodeBMP(Bytes data);

}  // namespace kv
