/*
 * Fills the buffer by repeated positioned reads, stopping at a full buffer, an error or the end of
 * the data.
 */
#include "engine/io/fd_reader.h"

#include <cerrno>
#include <cstring>

#include "engine/base/port.h"

namespace kv {

FdReader::~FdReader() { closeFd(fd_); }

IOResult FdReader::ReadAt(std::span<uint8_t> buf, int64_t off) {
  size_t got = 0;
  while (got < buf.size()) {
    int64_t n = preadFd(fd_, buf.data() + got, buf.size() - got, off + int64_t(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return {int64_t(got), engErr(std::strerror(errno))};
    }
    // A zero-byte read means the data ended. The bytes read so far come back with EndOfFile, which
    // Disk zero-fills past when it is at its size.
    if (n == 0) return {int64_t(got), engErr::EndOfFile()};
    got += size_t(n);
  }
  return {int64_t(got), {}};
}

}  // namespace kv
