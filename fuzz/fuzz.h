// Fuzz targets: one per parser of bytes read from a disk or a file. Each target is written once
// and built two ways: as a libFuzzer binary (scripts/fuzz, clang) and into kv_fuzz_replay, which
// the ordinary test build uses to replay the committed regression inputs.
//
// Volume targets read a "sparse image" so that mutations land on the sectors a reader looks at
// rather than on megabytes of zeros around them:
//   u32 LE   disk size in 512-byte sectors (0 = just large enough for the sectors given)
//   then repeated: u32 LE sector number, 512 bytes of that sector (a short last one is padded)
// Sectors not given read as zeros.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/io/disk.h"

namespace kv {
class Session;
}

namespace kvfuzz {

using Entry = std::function<void(const uint8_t*, size_t)>;
using DiskRun = std::function<void(std::shared_ptr<kv::Disk>)>;

struct Target {
  Entry entry;
  DiskRun disk;  // volume targets only: the same work over any disk (used to make seeds)
};

std::map<std::string, Target>& registry();

struct Reg {
  Reg(const char* name, Entry e, DiskRun d = nullptr) { registry()[name] = {std::move(e), std::move(d)}; }
};

// Zeros everywhere except the sectors the input lists.
class SparseReader : public kv::RawReader {
 public:
  SparseReader(const uint8_t* data, size_t size);
  kv::IOResult ReadAt(std::span<uint8_t> buf, int64_t off) override;
  int64_t size() const { return size_; }

 private:
  std::map<int64_t, std::vector<uint8_t>> sec_;
  int64_t size_ = 0;
};

// Plain bytes as a disk.
class MemReader : public kv::RawReader {
 public:
  MemReader(const uint8_t* data, size_t size) : d_(data, data + size) {}
  kv::IOResult ReadAt(std::span<uint8_t> buf, int64_t off) override;

 private:
  std::vector<uint8_t> d_;
};

std::shared_ptr<kv::Disk> sparseDisk(const uint8_t* data, size_t size);
std::shared_ptr<kv::Disk> memDisk(const uint8_t* data, size_t size);

// Reads every found file of the session (at most `files` of them, each up to `bytes`) through
// the ordinary reader, so damaged extents and compressed runs get exercised too.
void readFound(kv::Session& s, size_t files, int64_t bytes);

}  // namespace kvfuzz

#define KV_FUZZ_CAT2(a, b) a##b
#define KV_FUZZ_CAT(a, b) KV_FUZZ_CAT2(a, b)

// A target over raw bytes.
#define KV_FUZZ_TARGET(name)                                                                         \
  static void KV_FUZZ_CAT(fuzz_, name)(const uint8_t* data, size_t size);                            \
  static kvfuzz::Reg KV_FUZZ_CAT(reg_, name)(#name, KV_FUZZ_CAT(fuzz_, name));                        \
  static void KV_FUZZ_CAT(fuzz_, name)(const uint8_t* data, size_t size)

// A target over a sparse image; the body sees `std::shared_ptr<kv::Disk> disk`.
#define KV_FUZZ_VOLUME(name)                                                                         \
  static void KV_FUZZ_CAT(vol_, name)(std::shared_ptr<kv::Disk> disk);                               \
  static kvfuzz::Reg KV_FUZZ_CAT(reg_, name)(                                                        \
      #name, [](const uint8_t* d, size_t n) { KV_FUZZ_CAT(vol_, name)(kvfuzz::sparseDisk(d, n)); }, \
      KV_FUZZ_CAT(vol_, name));                                                                      \
  static void KV_FUZZ_CAT(vol_, name)(std::shared_ptr<kv::Disk> disk)
