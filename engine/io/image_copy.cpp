// Copying a source into an image file, 4 MiB at a time through the Disk (so unreadable sectors
// become zeros and are counted), with positioned writes that survive short writes and EINTR.
#include "engine/io/image_copy.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/i18n/i18n.h"
#include "engine/base/port.h"

namespace kv {

engErr CopyImage(Disk& d, const std::string& path, const std::atomic<bool>& stop, std::atomic<int64_t>& copied) {
  int fd = openFd(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return engErr(path + ": " + std::strerror(errno));
  std::vector<uint8_t> buf(static_cast<size_t>(kImageStep));
  const int64_t size = d.Size();
  for (int64_t p = 0; p < size;) {
    if (stop.load()) {
      closeFd(fd);
      return engErr(L("중지됨"));
    }
    int64_t n = std::min(kImageStep, size - p);
    auto r = d.ReadAt(buf.data(), n, p);
    n = r.n;
    if (n <= 0) break;
    for (int64_t w = 0; w < n;) {
      int64_t k = pwriteFd(fd, buf.data() + w, size_t(n - w), p + w);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        engErr e(path + ": " + std::strerror(k < 0 ? errno : ENOSPC));
        closeFd(fd);
        return e;
      }
      w += k;
    }
    p += n;
    copied.store(p);
  }
  closeFd(fd);
  return {};
}

std::string BadSectorReport(Disk& d) {
  std::string out = Lf("읽을 수 없는 섹터: %d개 (0으로 채움)", d.BadCount()) + "\r\n\r\n";
  std::string line = L("섹터 %d (위치 %d)");
  for (int64_t off : d.BadOffsets()) out += Sprintf(line, off / d.Sector, off) + "\r\n";
  return out;
}

}  // namespace kv
