// Byte sinks: where a found file's bytes go (a saved file, a preview buffer, a route's body).
// Write answers how many bytes were taken and, when it stopped, why.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/io/disk.h"
#include "engine/base/errors.h"
#include "engine/base/bytes.h"

namespace kv {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual IOResult Write(Bytes b) = 0;
};

// Collects everything in memory; never fails.
class bytesW : public Sink {
 public:
  IOResult Write(Bytes in) override {
    b.insert(b.end(), in.begin(), in.end());
    return {int64_t(in.size()), {}};
  }
  std::vector<uint8_t> b;
};

// Adapts a callable to a sink.
class funcW : public Sink {
 public:
  explicit funcW(std::function<IOResult(Bytes)> f) : f_(std::move(f)) {}
  IOResult Write(Bytes b) override { return f_(b); }

 private:
  std::function<IOResult(Bytes)> f_;
};

// The error of data that ends before the file does (extents too short, or past the disk's
// end). Readers return it; the save turns it into a partial copy.
constexpr const char* kUnexpectedEOF = "unexpected EOF";
inline engErr unexpectedEOF() { return engErr(kUnexpectedEOF); }
inline bool isUnexpectedEOF(const engErr& e) { return !e.eof && e.s == kUnexpectedEOF; }

}  // namespace kv
