// Standard Base64 with padding (RFC 4648), as scan-session files store resident contents.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

std::string base64Encode(std::span<const uint8_t> b);
// Nothing when the text is not valid padded Base64.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view s);

}  // namespace kv
