// Base64 coded here rather than through a crypto library, so that every build accepts and
// refuses exactly the same texts. The strict form is checked first; the padding's "=" then
// decode as zero bits whose bytes are cut off afterwards.
#include "engine/base/base64.h"

#include <array>

namespace kv {

namespace {
constexpr std::string_view kAlpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Six-bit value of each alphabet character; -1 for every other byte ("=" decodes as 0 below).
constexpr auto kValue = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (size_t i = 0; i < kAlpha.size(); ++i) t[(unsigned char)kAlpha[i]] = int8_t(i);
  return t;
}();
}  // namespace

std::string base64Encode(std::span<const uint8_t> b) {
  std::string o;
  o.resize((b.size() + 2) / 3 * 4);
  size_t at = 0, i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8 | b[i + 2];
    o[at++] = kAlpha[v >> 18];
    o[at++] = kAlpha[(v >> 12) & 63];
    o[at++] = kAlpha[(v >> 6) & 63];
    o[at++] = kAlpha[v & 63];
  }
  if (size_t left = b.size() - i) {
    uint32_t v = uint32_t(b[i]) << 16 | (left == 2 ? uint32_t(b[i + 1]) << 8 : 0);
    o[at++] = kAlpha[v >> 18];
    o[at++] = kAlpha[(v >> 12) & 63];
    o[at++] = left == 2 ? kAlpha[(v >> 6) & 63] : '=';
    o[at++] = '=';
  }
  return o;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view s) {
  if (s.size() % 4) return std::nullopt;
  size_t pad = s.ends_with("==") ? 2 : s.ends_with('=') ? 1 : 0;
  const size_t body = s.size() - pad;
  for (size_t i = 0; i < body; ++i)
    if (kValue[(unsigned char)s[i]] < 0) return std::nullopt;
  std::vector<uint8_t> o(s.size() / 4 * 3);
  size_t at = 0;
  for (size_t i = 0; i < s.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = v << 6 | uint32_t(i + k < body ? kValue[(unsigned char)s[i + k]] : 0);
    o[at++] = uint8_t(v >> 16);
    o[at++] = uint8_t(v >> 8);
    o[at++] = uint8_t(v);
  }
  o.resize(o.size() - pad);
  return o;
}

}  // namespace kv
