// A buffered text writer for long listings (JSON Lines, CSV, one line per file): text and
// numbers go into one reused buffer with no temporary string per field, and the buffer is
// handed to a stream every 64 KiB. Without a stream everything stays in the buffer (str()).
// One thread at a time; the stream's own error state is the caller's to check.
#pragma once
#include <charconv>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace kv {

class OutBuf {
 public:
  OutBuf() = default;
  explicit OutBuf(std::ostream& os) : os_(&os) { b_.reserve(kFlushAt + 4096); }
  OutBuf(const OutBuf&) = delete;
  OutBuf& operator=(const OutBuf&) = delete;
  ~OutBuf() { flush(); }

  void put(char c) { b_ += c; }
  void add(std::string_view s) { b_.append(s); }
  void num(int64_t v) {
    char t[24];
    auto r = std::to_chars(t, t + sizeof t, v);
    b_.append(t, size_t(r.ptr - t));
  }
  // n copies of c.
  void fill(size_t n, char c) { b_.append(n, c); }
  // Hands the buffer to the stream once it is large enough; call between records.
  void maybeFlush() {
    if (os_ && b_.size() >= kFlushAt) flush();
  }
  void flush() {
    if (!os_ || b_.empty()) return;
    os_->write(b_.data(), std::streamsize(b_.size()));
    b_.clear();
  }
  // What is buffered; with no stream, everything written.
  std::string& str() { return b_; }

 private:
  static constexpr size_t kFlushAt = size_t(1) << 16;
  std::ostream* os_ = nullptr;
  std::string b_;
};

}  // namespace kv
