// Where a volume's bytes really live. A partition lies inside its disk; a loop device, and each
// of its partitions, lies inside the file attached to it (at the loop's offset); a FUSE mount
// names its block device or image file in the mount table. Two extents on the same store that
// overlap are the same bytes, whatever device numbers the kernel gave them.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace kv::platform {

namespace fs = std::filesystem;

namespace {

int64_t sysInt(const fs::path& p) {
  std::ifstream f(p);
  int64_t v = 0;
  return (f >> v) ? v : 0;
}

std::string sysText(const fs::path& p) {
  std::ifstream f(p);
  std::string s;
  std::getline(f, s);
  return s;
}

// The file behind a loop device and the loop's offset into it. The kernel's own record is asked
// first (it survives renames); the /sys path is the fallback when the device cannot be opened.
bool loopBacking(const std::string& name, StoreExtent& out) {
  int fd = ::open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    loop_info64 li{};
    int rc = ::ioctl(fd, LOOP_GET_STATUS64, &li);
    ::close(fd);
    if (rc == 0) {
      out.file = true;
      out.dev = li.lo_device;
      out.ino = li.lo_inode;
      out.start = int64_t(li.lo_offset);
      return true;
    }
  }
  fs::path sys = fs::path("/sys/block") / name / "loop";
  std::string file = sysText(sys / "backing_file");
  struct stat st{};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return false;
  out.file = true;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  out.start = sysInt(sys / "offset");
  return true;
}

}  // namespace

bool BlockExtent(uint64_t blockDev, StoreExtent& out) {
  dev_t dev = dev_t(blockDev);
  if (major(dev) == 0) return false;
  std::error_code ec;
  fs::path p = fs::canonical(fs::path("/sys/dev/block") / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev))), ec);
  if (ec) return false;
  out = StoreExtent{};
  fs::path whole = p;
  if (fs::exists(p / "partition", ec)) {
    whole = p.parent_path();
    out.start = sysInt(p / "start") * 512;
  }
  out.len = sysInt(p / "size") * 512;
  std::string name = whole.filename().string();
  if (name.rfind("loop", 0) == 0) {
    StoreExtent lo;
    if (!loopBacking(name, lo)) return false;
    out.file = true;
    out.dev = lo.dev;
    out.ino = lo.ino;
    out.start += lo.start;
    return true;
  }
  unsigned ma = 0, mi = 0;
  char colon = 0;
  std::istringstream in(sysText(whole / "dev"));
  if (!(in >> ma >> colon >> mi) || colon != ':') return false;
  out.dev = makedev(ma, mi);
  return true;
}

bool FileExtent(const std::string& path, StoreExtent& out) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (S_ISBLK(st.st_mode)) return BlockExtent(st.st_rdev, out);
  if (!S_ISREG(st.st_mode)) return false;
  out = StoreExtent{};
  out.file = true;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  return true;
}

bool VolumeExtent(uint64_t volDev, StoreExtent& out) {
  dev_t dev = dev_t(volDev);
  // Anonymous device numbers (FUSE, btrfs subvolumes) say nothing of the store: the mount
  // table's source does.
  std::ifstream f("/proc/self/mountinfo");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string id, parent, mm;
    in >> id >> parent >> mm;
    unsigned ma = 0, mi = 0;
    if (std::sscanf(mm.c_str(), "%u:%u", &ma, &mi) != 2 || makedev(ma, mi) != dev) continue;
    size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string fstype, source;
    tail >> fstype >> source;
    if (source.empty() || source[0] != '/') continue;
    if (FileExtent(source, out)) return true;
  }
  return BlockExtent(dev, out);
}

}  // namespace kv::platform
