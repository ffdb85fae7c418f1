// Base64 through libcrypto's block coder. EVP_DecodeBlock is lenient where the session format
// is not (it skips surrounding white space and reads "=" anywhere as zero bits), so the text is
// checked first, and the zero bytes it returns for the padding are cut off afterwards. Both
// calls take an int length: long inputs go through in pieces.
#include "engine/base/base64.h"

#include <openssl/evp.h>

#include <array>

namespace kv {

namespace {
constexpr std::string_view kAlpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kPiece = size_t(3) << 20;  // bytes per encode call; a multiple of 3 (and of 4 for decoding)
}  // namespace

std::string base64Encode(std::span<const uint8_t> b) {
  std::string o((b.size() + 2) / 3 * 4 + 1, '\0');
  size_t at = 0;
  for (size_t i = 0; i < b.size(); i += kPiece) {
    size_t n = std::min(kPiece, b.size() - i);
    at += size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(o.data() + at), b.data() + i, int(n)));
  }
  o.resize(at);
  return o;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view s) {
  if (s.size() % 4) return std::nullopt;
  size_t pad = s.ends_with("==") ? 2 : s.ends_with('=') ? 1 : 0;
  // A table, not find_first_not_of: that searches the alphabet once per byte.
  static constexpr auto inAlpha = [] {
    std::array<bool, 256> t{};
    for (char c : kAlpha) t[(unsigned char)c] = true;
    return t;
  }();
  for (char c : s.substr(0, s.size() - pad))
    if (!inAlpha[(unsigned char)c]) return std::nullopt;
  std::vector<uint8_t> o(s.size() / 4 * 3);
  size_t at = 0;
  for (size_t i = 0; i < s.size(); i += kPiece) {
    size_t n = std::min(kPiece, s.size() - i);
    int k = EVP_DecodeBlock(o.data() + at, reinterpret_cast<const unsigned char*>(s.data() + i), int(n));
    if (k < 0) return std::nullopt;
    at += size_t(k);
  }
  o.resize(at - pad);
  return o;
}

}  // namespace kv
