/*
 * Runs the fuzz targets' shared machinery: a registry filled by static registration objects, two
 * readers presenting fuzz input as a disk of 512-byte sectors, and a helper that reads a session's
 * found files. SparseReader parses the sparse image once in its constructor, then serves reads
 * from its sector map. Both readers report a short read at the end as EndOfFile with the count
 * read.
 */
#include "fuzz/fuzz.h"

#include <algorithm>
#include <cstring>

#include "engine/session/session.h"
#include "engine/results/file_reader.h"
#include "engine/base/bytes.h"

namespace kvfuzz {

// A function-local static, so registrations made from other files' static initializers find the
// map already built.
std::map<std::string, Target>& registry() {
  static std::map<std::string, Target> r;
  return r;
}

SparseReader::SparseReader(const uint8_t* data, size_t size) {
  if (size < 4) {
    size_ = 512;
    return;
  }
  int64_t want = kv::le32(kv::Bytes(data, size), 0);
  int64_t top = 0;
  // Each record is a 4-byte sector number and up to 512 bytes; a record needs at least one data
  // byte, and a repeated number replaces the earlier sector.
  for (size_t p = 4; p + 4 < size; p += 4 + 512) {
    int64_t n = kv::le32(kv::Bytes(data, size), p);
    auto& s = sec_[n];
    s.assign(512, 0);
    size_t len = std::min<size_t>(512, size - p - 4);
    std::memcpy(s.data(), data + p + 4, len);
    top = std::max(top, n + 1);
  }
  // E.g. a declared size of 0 with sectors 3 and 7 gives max(0, 8, 1) = 8 sectors, 4096 bytes.
  size_ = std::max<int64_t>({want, top, 1}) * 512;
}

kv::IOResult SparseReader::ReadAt(std::span<uint8_t> buf, int64_t off) {
  if (off < 0 || off >= size_) return {0, kv::engErr::EndOfFile()};
  int64_t n = std::min<int64_t>(int64_t(buf.size()), size_ - off);
  std::memset(buf.data(), 0, size_t(n));
  // Only stored sectors overlapping [off, off+n) are copied over the zeros.
  for (auto it = sec_.lower_bound(off / 512); it != sec_.end() && it->first * 512 < off + n; ++it) {
    int64_t s = it->first * 512;
    int64_t from = std::max(s, off), to = std::min(s + 512, off + n);
    std::memcpy(buf.data() + (from - off), it->second.data() + (from - s), size_t(to - from));
  }
  if (n < int64_t(buf.size())) return {n, kv::engErr::EndOfFile()};
  return {n, {}};
}

kv::IOResult MemReader::ReadAt(std::span<uint8_t> buf, int64_t off) {
  if (off < 0 || off >= int64_t(d_.size())) return {0, kv::engErr::EndOfFile()};
  int64_t n = std::min<int64_t>(int64_t(buf.size()), int64_t(d_.size()) - off);
  std::memcpy(buf.data(), d_.data() + off, size_t(n));
  if (n < int64_t(buf.size())) return {n, kv::engErr::EndOfFile()};
  return {n, {}};
}

std::shared_ptr<kv::Disk> sparseDisk(const uint8_t* data, size_t size) {
  auto r = std::make_shared<SparseReader>(data, size);
  int64_t n = r->size();
  return std::make_shared<kv::Disk>(r, n, 512, "fuzz");
}

std::shared_ptr<kv::Disk> memDisk(const uint8_t* data, size_t size) {
  auto r = std::make_shared<MemReader>(data, size);
  return std::make_shared<kv::Disk>(r, int64_t(size), 512, "fuzz");
}

void readFound(kv::Session& s, size_t files, int64_t bytes) {
  std::vector<kv::FilePtr> fs;
  {
    // Pointers are copied under the lock, so the reads below run without holding it.
    std::shared_lock lk(s.mu);
    for (size_t i = 0; i < s.Files.size() && i < files; ++i) fs.push_back(s.Files[i]);
  }
  for (auto& f : fs) {
    kv::funcW w([](kv::Bytes b) { return kv::IOResult{int64_t(b.size()), {}}; });
    kv::WriteFile(s, *f, w, bytes);
  }
}

}  // namespace kvfuzz
