// UTF-16 to UTF-8, code points to UTF-8, and the one UTF-8 decoder (with its checks for
// overlong forms and surrogates). Output grows linearly with the input (at most three bytes per
// code unit); no state, safe on any thread.
#include "engine/base/utf16.h"

#include <vector>

namespace kv {

void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

uint32_t decodeUTF8(std::string_view s, size_t i, size_t& n) {
  auto b = [&](size_t k) { return uint8_t(s[i + k]); };
  uint8_t c = b(0);
  n = 0;
  if (c < 0x80) return n = 1, c;
  size_t len = c >= 0xF0 ? (c < 0xF5 ? 4 : 0) : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  uint32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(k) & 0x3F);
  }
  // Overlong forms and surrogates are not valid; leave those bytes alone.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  n = len;
  return cp;
}

std::string utf16ToUTF8(std::span<const uint16_t> u) {
  std::string out;
  out.reserve(u.size());
  for (size_t i = 0; i < u.size(); ++i) {
    uint32_t c = u[i];
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xDC00 && c < 0xE000) {
      c = 0xFFFD;
    }
    appendUTF8(out, c);
  }
  return out;
}

static std::string decode(std::span<const uint8_t> b, bool le) {
  std::vector<uint16_t> u(b.size() / 2);
  for (size_t i = 0; i < u.size(); ++i)
    u[i] = le ? uint16_t(b[2 * i] | (b[2 * i + 1] << 8)) : uint16_t((b[2 * i] << 8) | b[2 * i + 1]);
  return utf16ToUTF8(u);
}

std::string utf16leToUTF8(std::span<const uint8_t> b) { return decode(b, true); }
std::string utf16beToUTF8(std::span<const uint8_t> b) { return decode(b, false); }

}  // namespace kv
