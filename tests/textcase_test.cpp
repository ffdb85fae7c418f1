// Lower-casing and white space over names that may not be valid UTF-8.
#include "engine/base/textcase.h"

#include <gtest/gtest.h>

using namespace kv;

TEST(TextCase, LowerFullAndASCII) {
  struct Case {
    std::string in, text, ascii;
  } cases[] = {
      {"Photo.JPG", "photo.jpg", "photo.jpg"},
      {"ÄÖÜ Straße", "äöü straße", "ÄÖÜ straße"},
      {"ΣΟΦΙΑ Ирина", "σοφια ирина", "ΣΟΦΙΑ Ирина"},
      {"사진 A", "사진 a", "사진 a"},
      {"\xC3\x28X", "\xC3\x28x", "\xC3\x28x"},  // a broken sequence is copied, the rest still folds
      {"\xED\xA0\x80Z", "\xED\xA0\x80z", "\xED\xA0\x80z"},  // an encoded surrogate is not a character
  };
  for (auto& c : cases) {
    EXPECT_EQ(lowerText(c.in), c.text) << c.in;
    EXPECT_EQ(asciiLower(c.in), c.ascii) << c.in;
  }
}

TEST(TextCase, SpaceAtTheEdges) {
  EXPECT_EQ(trimSpace("\t a b \r\n"), "a b");
  EXPECT_EQ(trimSpace("\xE3\x80\x80" "x" "\xC2\xA0"), "x");
  EXPECT_EQ(trimSpace("\xC2"), "\xC2");
  for (const char* s : {" x", "\tx", "\vx", "\xC2\x85x", "\xC2\xA0x", "\xE2\x80\x8Ax", "\xE3\x80\x80x"})
    EXPECT_TRUE(startsWithSpace(s)) << s;
  for (const char* s : {"", "x ", "\xE2\x80\x8Bx", "\x85x", "\xC2"}) EXPECT_FALSE(startsWithSpace(s)) << s;
}
