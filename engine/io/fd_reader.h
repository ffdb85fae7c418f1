// The positioned reader over an open file descriptor that every system's image files (and Linux's
// block devices) are read through: reads never move a shared file offset, so concurrent readers
// need no lock; an interrupted read is retried, and a short read is continued until the buffer is
// full, the file fails (the bytes read so far and the error) or the data ends (EndOfFile). The
// descriptor is the reader's own and is closed when the last holder lets the reader go.
#pragma once
#include "engine/io/disk.h"

namespace kv {

class FdReader : public RawReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override;
  FdReader(const FdReader&) = delete;
  FdReader& operator=(const FdReader&) = delete;
  IOResult ReadAt(std::span<uint8_t> buf, int64_t off) override;

 private:
  int fd_;
};

}  // namespace kv
