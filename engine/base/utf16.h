// UTF-16 to UTF-8. Names on NTFS, FAT long names, exFAT and GPT are UTF-16LE; an unpaired
// surrogate becomes U+FFFD so that a damaged name still shows.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace kv {

void appendUTF8(std::string& out, uint32_t cp);
std::string utf16ToUTF8(std::span<const uint16_t> u);
// Decodes n code units of little- (or big-) endian UTF-16 from bytes; a trailing odd byte is ignored.
std::string utf16leToUTF8(std::span<const uint8_t> b);
std::string utf16beToUTF8(std::span<const uint8_t> b);

}  // namespace kv
