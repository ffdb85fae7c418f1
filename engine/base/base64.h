// Standard Base64 with padding (RFC 4648), as scan-session files store resident contents.
// Only the strict form a session file is written in is read back.
// Both run in linear time and memory; neither keeps state, so any thread may call them.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

std::string base64Encode(std::span<const uint8_t> b);
// Nothing when the text is not valid padded Base64: its length is not a multiple of 4, it holds
// a character outside the alphabet (white space included), or "=" stands anywhere but in the
// last one or two places. The bits the padding leaves over are not checked.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view s);

}  // namespace kv
