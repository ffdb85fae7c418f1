// CSV fields: when the recovery list quotes a field, and the always-quoted form of the result
// list. Whole lists are checked byte for byte in save_test.cpp and query_test.cpp.
#include "engine/base/csv.h"

#include <gtest/gtest.h>

using namespace kv;

TEST(Csv, FieldQuoting) {
  EXPECT_EQ(csvField("plain"), "plain");
  EXPECT_EQ(csvField(""), "");
  EXPECT_EQ(csvField("a,b"), "\"a,b\"");
  EXPECT_EQ(csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(csvField("two\nlines"), "\"two\nlines\"");
  EXPECT_EQ(csvField("cr\r"), "\"cr\r\"");
  EXPECT_EQ(csvField(" lead"), "\" lead\"");
  EXPECT_EQ(csvField("\tlead"), "'\tlead");  // a spreadsheet would run it as a formula
  EXPECT_EQ(csvField("\xE3\x80\x80wide"), "\"\xE3\x80\x80wide\"");  // ideographic space
  EXPECT_EQ(csvField("trail "), "trail ");
  EXPECT_EQ(csvQuoted(""), "\"\"");
  EXPECT_EQ(csvQuoted("plain"), "\"plain\"");
  EXPECT_EQ(csvQuoted("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(csvLine({"a", "b,c", ""}, "\r\n"), "a,\"b,c\",\r\n");
}
