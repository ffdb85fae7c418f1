// Arithmetic on sizes and offsets that come from untrusted bytes: results that would not fit an
// int64_t saturate or are reported, never overflow.
#pragma once
#include <cstdint>
#include <limits>

namespace kv {

// a + b, clamped to the int64_t range.
inline int64_t satAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// a × b for non-negative a and b, or -1 when either is negative or the product would not fit.
inline int64_t mulOr(int64_t a, int64_t b) {
  int64_t r;
  if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &r)) return -1;
  return r;
}

}  // namespace kv
