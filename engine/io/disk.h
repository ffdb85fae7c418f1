// The one reader through which every scan, preview, save and image copy reads the source.
// Reads are turned into whole-sector reads of the underlying device; a sector that cannot be
// read comes back as zeros and is counted, so callers always get bytes back.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/bytes.h"

namespace kv {

struct IOResult {
  int64_t n = 0;
  engErr err;
};

// Positioned-read contract beneath Disk. Implementations must allow concurrent calls (each
// carries its own offset) and may return device errors; Disk never passes those on.
class RawReader {
 public:
  virtual ~RawReader() = default;
  virtual IOResult ReadAt(std::span<uint8_t> buf, int64_t off) = 0;
};

class Disk {
 public:
  // sector: the device's bytes per sector when it lies in 512..4096, else 512 (the opener
  // decides; image files are always 512).
  Disk(std::shared_ptr<RawReader> r, int64_t size, int sector = 512, std::string name = {});

  IOResult ReadAt(std::span<uint8_t> buf, int64_t off);
  IOResult ReadAt(uint8_t* buf, int64_t len, int64_t off) { return ReadAt(std::span<uint8_t>(buf, size_t(len)), off); }
  // Convenience: reads up to n bytes at off; the vector is shorter only at the end of the source.
  std::vector<uint8_t> Read(int64_t off, int64_t n);

  int64_t Size() const { return size_; }
  double Speed();
  int64_t BadCount() const { return Bad.load(); }
  std::vector<int64_t> BadOffsets();

  const int Sector;
  std::string Name;
  std::atomic<int64_t> Bad{0};

 private:
  void readAligned(uint8_t* buf, int64_t len, int64_t off);
  void markBad(uint8_t* sec, int64_t len, int64_t off);

  std::shared_ptr<RawReader> r_;
  int64_t size_;
  std::mutex badMu_;
  std::vector<int64_t> BadAt_;
  std::atomic<int64_t> nread_{0};
  std::mutex spdMu_;
  std::chrono::steady_clock::time_point spdT_;
  int64_t spdN_ = 0;
  double spd_ = 0;
};

// Largest number of bad-sector offsets remembered.
constexpr size_t kMaxBadAt = 1000;

}  // namespace kv
