// Unicode-aware lower-casing and trimming over UTF-8 that may be damaged: bytes that are not
// well-formed UTF-8 (overlong forms and surrogates included) pass through unchanged.
#include "engine/base/textcase.h"

#include "engine/base/utf16.h"

namespace kv {

namespace {

// The white space that trimSpace and startsWithSpace remove: space and the five ASCII controls,
// NEL (0x85), no-break space (0xA0) and the other Unicode space and separator code points. The
// range test covers U+2000 through U+200A.
bool isSpaceRune(uint32_t cp) {
  switch (cp) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
  }
  return cp >= 0x2000 && cp <= 0x200A;
}

}  // namespace

// Maps by a fixed offset per block. In Latin-1, 0xC0 to 0xDE gain 32 (Ä 0xC4 becomes ä 0xE4),
// except the multiplication sign 0xD7. In the paired Latin blocks the capital is the even member
// in some ranges and the odd member in others. 0x130 is caught first because the even-pair rule
// would turn it into 0x131.
uint32_t lowerRune(uint32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c < 0x100) return c;
  if (c == 0x130) return 'i';
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c % 2 == 0 ? c + 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 == 1 ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  if (c == 0x1A0 || c == 0x1AF) return c + 1;  // Vietnamese O and U with horn
  if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) return c % 2 == 0 ? c + 1 : c;
  if (c == 0x1E9E) return 0xDF;
  // 0x3A2 has no capital, so it is skipped. Cyrillic 0x400 to 0x40F lower-case to 0x450 to 0x45F,
  // hence the +80.
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) return c % 2 == 0 ? c + 1 : c;
  if (c >= 0x531 && c <= 0x556) return c + 48;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

void appendLower(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = uint8_t(s[i]);
    if (c < 0x80) {
      out += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp = decodeUTF8(s, i, n);
    if (n == 0) {
      out += char(c);
      ++i;
      continue;
    }
    // An unchanged code point keeps its original bytes. A changed one is re-encoded and may be
    // shorter: U+1E9E (3 bytes) becomes ß 0xDF (2 bytes). So the reserve in lowerText is only a
    // hint.
    uint32_t lc = lowerRune(cp);
    if (lc == cp) out.append(s.substr(i, n));
    else appendUTF8(out, lc);
    i += n;
  }
}

std::string lowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendLower(out, s);
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool startsWithSpace(std::string_view s) {
  size_t n;
  uint32_t cp = s.empty() ? 0 : decodeUTF8(s, 0, n);
  return !s.empty() && n > 0 && isSpaceRune(cp);
}

std::string_view trimSpace(std::string_view s) {
  size_t a = 0;
  while (a < s.size()) {
    size_t n;
    uint32_t cp = decodeUTF8(s, a, n);
    if (n == 0 || !isSpaceRune(cp)) break;
    a += n;
  }
  size_t b = s.size();
  while (b > a) {
    // Step back to the start of the last sequence (at most 4 bytes).
    size_t st = b - 1;
    while (st > a && b - st < 4 && (uint8_t(s[st]) & 0xC0) == 0x80) --st;
    size_t n;
    uint32_t cp = decodeUTF8(s, st, n);
    // The decoded sequence must end exactly at b. With 'x' followed by a stray 0x80, st steps back
    // to 'x', which decodes with n = 1, so the loop stops and the stray byte stays.
    if (n == 0 || st + n != b || !isSpaceRune(cp)) break;
    b = st;
  }
  return s.substr(a, b - a);
}

}  // namespace kv
