// Lower-casing and trimming of names for searches and sorts. Names come from many scripts
// (Korean has no case, but Latin, Greek, Cyrillic and Vietnamese names do), so ASCII folding
// alone would let "Ä" and "ä" sort and search apart. ASCII folding is here too, for the keys
// that are ASCII by definition (extensions, fixed folder names, file-name suffixes). All run in
// time linear in the text, keep no state and never read past the view they are given.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// Lower case of one code point for the scripts the program serves; others are unchanged.
uint32_t lowerRune(uint32_t cp);
// Appends s lower-cased to out. Bytes that are not valid UTF-8 are copied unchanged.
void appendLower(std::string& out, std::string_view s);
std::string lowerText(std::string_view s);
// A-Z to a-z, every other byte unchanged.
inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
std::string asciiLower(std::string_view s);
// s without surrounding white space (ASCII and the Unicode spaces).
std::string_view trimSpace(std::string_view s);
// True when s begins with one of the white-space characters trimSpace removes.
bool startsWithSpace(std::string_view s);

}  // namespace kv
