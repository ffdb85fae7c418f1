// Decoding pictures (JPEG, PNG, GIF, WebP, BMP) into plain RGBA pixels, shrinking them and
// encoding JPEG. Thumbnails use the lenient decode; a repair that must prove a picture opens
// uses the strict one, where any libjpeg warning (premature end, corrupt data) is a failure.
// Input bytes are untrusted: every decoder checks its lengths, and a picture over kMaxPixels
// is refused before pixels are allocated. Nothing here throws; failures are error values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/errors.h"

namespace kv {

// Straight (not premultiplied) 8-bit RGBA, rows top to bottom, no padding.
struct Picture {
  int W = 0, H = 0;
  std::vector<uint8_t> RGBA;
  bool empty() const { return W <= 0 || H <= 0; }
};

// 256 megapixels: a 1 GiB buffer at most, far above any camera's picture.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

struct PictureResult {
  Picture pic;
  engErr err;
};

// Chooses the decoder from the first bytes. strict: a JPEG that decodes with warnings fails.
PictureResult DecodePicture(Bytes data, bool strict = false);
PictureResult DecodeJPEG(Bytes data, bool strict);
PictureResult DecodePNG(Bytes data);
PictureResult DecodeGIF(Bytes data);
PictureResult DecodeWebP(Bytes data);
// Accepts DIB headers of 40, 108 or 124 bytes, one plane, no compression (or bit fields with
// the masks FF0000, FF00, FF, FF000000), 1/2/4/8 bits with the palette right after the headers
// and the pixels right after it, or 24/32 bits with the pixels right after the headers.
// Failures read "bmp: …".
PictureResult DecodeBMP(Bytes data);

// Box-samples pic so that its longer side is at most side pixels; never enlarges. Each new
// pixel averages a grid of about three by three to four by four samples of its source box;
// alpha becomes opaque.
Picture Shrink(const Picture& pic, int side);

// Baseline JPEG of pic's colours (alpha ignored); empty on failure.
std::vector<uint8_t> EncodeJPEG(const Picture& pic, int quality);

}  // namespace kv
