// Same volume / same disk on Linux: the destination's file system and the source are both
// mapped onto the store holding their bytes (backing.cpp) and compared there.
#include <sys/stat.h>

#include <filesystem>

#include "platform/platform.h"

namespace kv::platform {

namespace fs = std::filesystem;

namespace {

// The device of the file system that holds path, asking the nearest existing parent when the
// path does not exist yet.
bool volOf(const std::string& path, dev_t& out) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return false;
  p = p.lexically_normal();
  for (;;) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) {
      out = st.st_dev;
      return true;
    }
    if (!p.has_relative_path()) return false;
    p = p.parent_path();
  }
}

}  // namespace

DestConflict destConflict(const std::string& sourcePath, const std::string& folder) {
  DestConflict c;
  StoreExtent src, dst;
  dev_t dstVol = 0;
  if (!FileExtent(sourcePath, src) || !volOf(folder, dstVol) || !VolumeExtent(dstVol, dst)) return c;
  c.sameVol = src.overlaps(dst);
  c.sameDisk = c.sameVol || src.sameStore(dst);
  return c;
}

}  // namespace kv::platform
