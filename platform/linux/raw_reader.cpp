// Opening a source for raw reading on Linux: an image file or a block device, always O_RDONLY,
// read through the shared descriptor reader (positioned reads, safe from several threads).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/i18n/i18n.h"
#include "engine/io/fd_reader.h"
#include "engine/io/image_kind.h"
#include "platform/platform.h"

namespace kv::platform {

// Every failure closes the descriptor before returning. On success the descriptor belongs to
// out.reader.
engErr OpenRaw(const std::string& path, RawSource& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return engErr(path + ": " + std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because close may change it.
    int e = errno;
    ::close(fd);
    return engErr(path + ": " + std::strerror(e));
  }
  // out is reset so nothing from an earlier use survives.
  out = RawSource{};
  out.name = std::filesystem::path(path).filename().string();
  if (S_ISBLK(st.st_mode)) {
    uint64_t sz = 0;
    int ss = 0;
    // A failed size query leaves size 0. A sector size outside 512..4096, or a failed query,
    // becomes 512.
    if (::ioctl(fd, BLKGETSIZE64, &sz) != 0) sz = 0;
    if (::ioctl(fd, BLKSSZGET, &ss) != 0) ss = 512;
    out.size = int64_t(sz);
    out.sector = (ss >= 512 && ss <= 4096) ? ss : 512;
    out.blockDevice = true;
    char sys[128];
    std::snprintf(sys, sizeof sys, "/sys/dev/block/%u:%u/partition", major(st.st_rdev), minor(st.st_rdev));
    // The device counts as a partition when sysfs has a "partition" file for its device number.
    out.partition = ::access(sys, F_OK) == 0;
  } else if (S_ISREG(st.st_mode)) {
    // ImageSize decides the format and the readable length. A size of 0 or less means the format
    // cannot be read, and the error names that format.
    ImageKind k = ImageSize(fd);
    if (k.size <= 0) {
      ::close(fd);
      return engErr(Lf("%s 형식은 지원하지 않습니다 (RAW/DD, 고정 크기 VHD 지원)", L(k.format)));
    }
    out.size = k.size;
    out.format = k.format;
    out.sector = 512;
  } else {
    ::close(fd);
    return engErr(L("알 수 없는 원본"));
  }
  // All reads go through this one shared reader, which owns fd from here on.
  out.reader = std::make_shared<FdReader>(fd);
  return {};
}

}  // namespace kv::platform
