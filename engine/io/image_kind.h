// Recognising which image files can be opened as a source: a raw image (any regular file) or a
// fixed-size VHD, read without its 512-byte footer. One fstat and at most one 512-byte read;
// no state, so any thread may ask.
#pragma once
#include <cstdint>
#include <string>

namespace kv {

struct ImageKind {
  int64_t size = 0;     // usable bytes; 0 = cannot be used as a source
  std::string format;   // "RAW 이미지", "VHD(고정)", "VHD(동적)" (Korean, translated when shown)
};
// Recognises an image file open for reading as fd.
ImageKind ImageSize(int fd);

}  // namespace kv
