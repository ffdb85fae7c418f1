#include "engine/base/base64.h"

namespace kv {

namespace {
const char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int val(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64Encode(std::span<const uint8_t> b) {
  std::string o;
  o.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8) | b[i + 2];
    o += kAlpha[v >> 18], o += kAlpha[(v >> 12) & 63], o += kAlpha[(v >> 6) & 63], o += kAlpha[v & 63];
  }
  if (size_t r = b.size() - i) {
    uint32_t v = uint32_t(b[i]) << 16;
    if (r == 2) v |= uint32_t(b[i + 1]) << 8;
    o += kAlpha[v >> 18], o += kAlpha[(v >> 12) & 63];
    o += r == 2 ? kAlpha[(v >> 6) & 63] : '=';
    o += '=';
  }
  return o;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view s) {
  if (s.size() % 4) return std::nullopt;
  std::vector<uint8_t> o;
  o.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    int a = val(s[i]), b = val(s[i + 1]), c = val(s[i + 2]), d = val(s[i + 3]);
    bool last = i + 4 == s.size();
    if (a < 0 || b < 0) return std::nullopt;
    if (last && s[i + 2] == '=' && s[i + 3] == '=') {
      o.push_back(uint8_t((a << 2) | (b >> 4)));
      break;
    }
    if (last && s[i + 3] == '=') {
      if (c < 0) return std::nullopt;
      o.push_back(uint8_t((a << 2) | (b >> 4)));
      o.push_back(uint8_t((b << 4) | (c >> 2)));
      break;
    }
    if (c < 0 || d < 0) return std::nullopt;
    o.push_back(uint8_t((a << 2) | (b >> 4)));
    o.push_back(uint8_t((b << 4) | (c >> 2)));
    o.push_back(uint8_t((c << 6) | d));
  }
  return o;
}

}  // namespace kv
