/*
 * Checks that Sprintf renders printf-style verbs, flags, widths and %v defaults as expected, and
 * that argument mismatches give inline markers or plain values instead of crashing.
 */
#include "engine/base/format.h"

#include <gtest/gtest.h>

#include "engine/base/errors.h"

using kv::Sprintf;

TEST(Format, VerbsAndDefaults) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%d바이트", 4096), "4096바이트"},
      {Sprintf("%s 빠른 스캔 실패: %v", "NTFS", kv::engErr("MFT를 읽을 수 없습니다")), "NTFS 빠른 스캔 실패: MFT를 읽을 수 없습니다"},
      {Sprintf("위치 %.1fGB", 12.345), "위치 12.3GB"},
      {Sprintf("0x%02X", 7), "0x07"},
      {Sprintf("%v|%v|%v|%v", 42, -3, 1.5, true), "42|-3|1.5|true"},
      {Sprintf("%5d|%-4s|%04d", 12, "ab", -7), "   12|ab  |-007"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%x", int64_t(-255)), "-ff"},
      {Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Sprintf("%c", 0xD55C), "한"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, MismatchesNeverCrash) {
  EXPECT_EQ(Sprintf("%d and %s", 1), "1 and %!s(MISSING)");
  EXPECT_EQ(Sprintf("x", 1, "y"), "x%!(EXTRA 1, y)");
  // A verb of the wrong type prints the argument as it is, with no error marker.
  EXPECT_EQ(Sprintf("%d", "text"), "text");
  EXPECT_EQ(Sprintf("%s", 5), "5");
  EXPECT_EQ(Sprintf("tail %"), "tail %!(NOVERB)");
  // A huge width must still give a bounded output, here under 20000 bytes.
  EXPECT_EQ(Sprintf("%99999999999d", 1).size() < 20000, true);
}
