// Base64 as scan-session files store resident contents: the strict padded form only, whatever
// the coder underneath would also take.
#include "engine/base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kv;

namespace {
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(Base64, RoundTripsEveryTailLength) {
  std::vector<uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(uint8_t(i));
  for (size_t n = 0; n <= all.size(); ++n) {
    std::vector<uint8_t> v(all.begin(), all.begin() + std::ptrdiff_t(n));
    std::string e = base64Encode(v);
    EXPECT_EQ(e.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(base64Decode(e), v) << n;
  }
  EXPECT_EQ(base64Encode(bytesOf("AB")), "QUI=");
  EXPECT_EQ(base64Encode(bytesOf("A")), "QQ==");
}

TEST(Base64, AcceptsOnlyThePaddedForm) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"", ""},          {"QUJD", "ABC"},  {"QUI=", "AB"},   {"QQ==", "A"},
      {"QR==", "A"},     // bits the padding leaves over are not checked
      {"QQ", nullptr},   {"QUJ", nullptr}, {"Q===", nullptr}, {"Q=Q=", nullptr}, {"QQ=A", nullptr},
      {"QQ==QUJD", nullptr},  // padding only at the very end
      // White space around or inside, and the URL-safe alphabet, are not the stored form.
      {"    QUJD", nullptr}, {"QUJD    ", nullptr}, {"QUJD\r\n\r\n", nullptr}, {"QU JQUJD", nullptr},
      {"QU-D", nullptr}, {"QU_D", nullptr},
  };
  for (auto& c : cases) {
    auto got = base64Decode(c.in);
    if (!c.want) {
      EXPECT_FALSE(got) << c.in;
    } else {
      EXPECT_EQ(got, bytesOf(c.want)) << c.in;
    }
  }
}
