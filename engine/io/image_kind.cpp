// Image kinds by their footer: a VHD ends in a 512-byte footer starting "conectix" whose disk
// type (big-endian, at 60) is 2 for a fixed disk; everything else is read as raw bytes.
#include "engine/io/image_kind.h"

#include <cstring>

#include "engine/base/bytes.h"
#include "engine/base/port.h"

namespace kv {

ImageKind ImageSize(int fd) {
  int64_t size = 0;
  bool dir = false;
  if (!fdInfo(fd, size, dir)) return {};
  if (size > 512) {
    uint8_t foot[512];
    if (preadFd(fd, foot, sizeof foot, size - 512) == 512 && std::memcmp(foot, "conectix", 8) == 0) {
      if (be32(foot, 60) == 2) return {size - 512, "VHD(고정)"};
      return {0, "VHD(동적)"};
    }
  }
  return {size, "RAW 이미지"};
}

}  // namespace kv
