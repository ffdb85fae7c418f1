// Fixed-width integer reads from byte buffers. On-disk integers are little-endian unless a
// format says otherwise. The caller guarantees the bytes exist: an index past the buffer is a
// programming error, not a data error, so these do not check.
#pragma once
#include <cstdint>
#include <cstring>
#include <span>

namespace kv {

using Bytes = std::span<const uint8_t>;

inline uint16_t le16(Bytes b, size_t i) { return uint16_t(b[i] | (b[i + 1] << 8)); }
inline uint32_t le32(Bytes b, size_t i) {
  return uint32_t(b[i]) | (uint32_t(b[i + 1]) << 8) | (uint32_t(b[i + 2]) << 16) | (uint32_t(b[i + 3]) << 24);
}
inline uint64_t le64(Bytes b, size_t i) { return uint64_t(le32(b, i)) | (uint64_t(le32(b, i + 4)) << 32); }
inline uint16_t be16(Bytes b, size_t i) { return uint16_t((b[i] << 8) | b[i + 1]); }
inline uint32_t be32(Bytes b, size_t i) {
  return (uint32_t(b[i]) << 24) | (uint32_t(b[i + 1]) << 16) | (uint32_t(b[i + 2]) << 8) | uint32_t(b[i + 3]);
}
inline uint64_t be64(Bytes b, size_t i) { return (uint64_t(be32(b, i)) << 32) | uint64_t(be32(b, i + 4)); }

// True when the bytes at i equal the literal (no NUL compared).
template <size_t N>
inline bool hasAt(Bytes b, size_t i, const char (&lit)[N]) {
  return i + N - 1 <= b.size() && std::memcmp(b.data() + i, lit, N - 1) == 0;
}

}  // namespace kv
