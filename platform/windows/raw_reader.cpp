// Opening a source for raw reading on Windows. Image files open read-only through the base
// layer's descriptors (wide path, binary, shared read and write) and are read with positioned
// reads that never move a shared offset; short reads are continued until the buffer is full,
// the file fails (the bytes read so far and the error) or the data ends (EndOfFile). Physical
// drives and volumes (\\.\ paths) are refused until device access is written.
#include <cerrno>
#include <cstring>

#include "engine/base/port.h"
#include "engine/i18n/i18n.h"
#include "engine/io/image_kind.h"
#include "platform/platform.h"

namespace kv::platform {

namespace {

class FdReader : public RawReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override { closeFd(fd_); }
  IOResult ReadAt(std::span<uint8_t> buf, int64_t off) override {
    size_t got = 0;
    while (got < buf.size()) {
      int64_t n = preadFd(fd_, buf.data() + got, buf.size() - got, off + int64_t(got));
      if (n < 0) return {int64_t(got), engErr(std::strerror(errno))};
      if (n == 0) return {int64_t(got), engErr::EndOfFile()};
      got += size_t(n);
    }
    return {int64_t(got), {}};
  }

 private:
  int fd_;
};

}  // namespace

engErr OpenRaw(const std::string& path, RawSource& out) {
  PathStat st = StatPath(path);
  if (st.device) return engErr(path + ": " + L("이 기능은 Windows에서 아직 지원하지 않습니다"));
  if (st.exists && !st.file) return engErr(L("알 수 없는 원본"));
  int fd = openFd(path, O_RDONLY);
  if (fd < 0) return engErr(path + ": " + std::strerror(errno));
  out = RawSource{};
  out.name = u8str(u8path(path).filename());
  ImageKind k = ImageSize(fd);
  if (k.size <= 0) {
    closeFd(fd);
    return engErr(Lf("%s 형식은 지원하지 않습니다 (RAW/DD, 고정 크기 VHD 지원)", L(k.format)));
  }
  out.size = k.size;
  out.format = k.format;
  out.sector = 512;
  out.reader = std::make_shared<FdReader>(fd);
  return {};
}

}  // namespace kv::platform
