// UTF-16 to UTF-8, and reading UTF-8 that may be damaged. Names on NTFS, FAT long names, exFAT
// and GPT are UTF-16LE; an unpaired surrogate becomes U+FFFD so that a damaged name still shows.
// Linear in the input, no state.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kv {

void appendUTF8(std::string& out, uint32_t cp);
// The code point of the UTF-8 sequence at s[i] (i < s.size()), its length in n; n = 0 when the
// bytes there are not well-formed UTF-8 (a stray or missing continuation byte, an overlong
// form, a surrogate, a code point past U+10FFFF, or a sequence cut by the end of s).
uint32_t decodeUTF8(std::string_view s, size_t i, size_t& n);
std::string utf16ToUTF8(std::span<const uint16_t> u);
// Decodes n code units of little- (or big-) endian UTF-16 from bytes; a trailing odd byte is ignored.
std::string utf16leToUTF8(std::span<const uint8_t> b);
std::string utf16beToUTF8(std::span<const uint8_t> b);

}  // namespace kv
