// Same volume / same disk on Linux. A mounted file system reports the device it lives on as
// st_dev; a block device names itself in st_rdev. /sys/dev/block/MAJ:MIN resolves to the
// device's folder, and a partition's folder sits inside its disk's folder.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"

namespace kv::platform {

namespace fs = std::filesystem;

namespace {

// The whole disk holding block device dev, or 0 when /sys does not know it (tmpfs, overlay
// and other file systems without a block device).
dev_t diskOf(dev_t dev) {
  if (major(dev) == 0) return 0;
  std::error_code ec;
  fs::path p = fs::canonical(fs::path("/sys/dev/block") / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev))), ec);
  if (ec) return 0;
  if (!fs::exists(p / "partition", ec)) return dev;
  std::ifstream f(p.parent_path() / "dev");
  unsigned ma = 0, mi = 0;
  char colon = 0;
  if (!(f >> ma >> colon >> mi) || colon != ':') return 0;
  return makedev(ma, mi);
}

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
  struct stat st{};
  if (::stat(sourcePath.c_str(), &st) != 0) return c;
  dev_t srcVol = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
  dev_t dstVol = 0;
  if (!volOf(folder, dstVol)) return c;
  c.sameVol = srcVol == dstVol;
  dev_t a = diskOf(srcVol), b = diskOf(dstVol);
  c.sameDisk = c.sameVol || (a != 0 && a == b);
  return c;
}

}  // namespace kv::platform
