// The pieces of the SQLite record format shared by the reader of live tables and the recovery of
// deleted records: varints, the share of a table cell's payload kept on its page, and text in
// the database's encoding. Bounds are the caller's [p, end); nothing here reads past them.
#pragma once
#include <cstdint>
#include <string>

namespace kv {

// A varint over [p, end): up to eight bytes give seven bits each while the top bit is set, a
// ninth gives eight. A varint cut by the end yields what was gathered and consumes the rest.
// False when there is no byte at all.
inline bool readVarint(const uint8_t*& p, const uint8_t* end, uint64_t& v) {
  if (p >= end) return false;
  v = 0;
  for (int i = 0; i < 8; ++i) {
    if (p >= end) return true;
    uint8_t b = *p++;
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  if (p >= end) return true;
  v = (v << 8) | *p++;
  return true;
}

inline int varintLen(uint64_t v) {
  int n = 1;
  while (n < 9 && (n == 8 ? v >> 56 : v >> (7 * n))) ++n;
  return n;
}

// The bytes of a table leaf cell's payload of P bytes that stay on its page (the rest goes to
// overflow pages), for usable page size U.
inline uint64_t localPayload(uint64_t P, int64_t U) {
  if (int64_t(P) <= U - 35) return P;
  int64_t M = ((U - 12) * 32 / 255) - 23;
  int64_t K = M + int64_t((P - uint64_t(M)) % uint64_t(U - 4));
  return uint64_t(K <= U - 35 ? K : M);
}

std::string sqliteDecodeText(const uint8_t* p, size_t n, uint32_t enc);

}  // namespace kv
