// The thumbnail decoders (BMP is our own reader; the others wrap system libraries whose error
// paths jump out of our frames) and the text preview's decoding.
#include "app/preview.h"
#include "engine/formats/picture_codec.h"
#include "fuzz/fuzz.h"

KV_FUZZ_TARGET(picture) {
  kv::Bytes b(data, size);
  auto r = kv::DecodePicture(b, size % 2 == 0);
  if (!r.err) kv::Shrink(r.pic, 16);
  kv::DecodeBMP(b);
}

KV_FUZZ_TARGET(text_preview) { kv::decodeTextPreview(kv::Bytes(data, size)); }
