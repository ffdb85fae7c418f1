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

// The formula guard: what a spreadsheet could run gets an apostrophe, figures a person typed
// (phone numbers, signed numbers, dates) are kept as they are. Every list writer goes through
// formulaSafe, so one table covers them all.
TEST(Csv, FormulaGuard) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"+82 10-4567-8901", "+82 10-4567-8901"},
      {"-5", "-5"},
      {"+3.25", "+3.25"},
      {"-1,234.50", "-1,234.50"},
      {"+1 (555) 010-0199", "+1 (555) 010-0199"},
      {"-2024/01/31 12:00:00", "-2024/01/31 12:00:00"},
      {"010-1234-5678", "010-1234-5678"},  // no sign: never guarded
      {"=SUM(A1:A2)", "'=SUM(A1:A2)"},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-2+3", "'-2+3"},
      {"@SUM(1)", "'@SUM(1)"},
      {"+", "'+"},
      {"-", "'-"},
      {"- ", "'- "},
      {"+82-", "'+82-"},       // a hyphen at the end is not between figures
      {"--5", "'--5"},
      {"+1--2", "'+1--2"},
      {"+1e5", "'+1e5"},
      {"-0x10", "'-0x10"},
      {"\t5", "'\t5"},
      {"\r5", "'\r5"},
      {"+१२", "'+१२"},  // digits of other scripts are not figures to a spreadsheet's parser
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formulaSafe(c.in), c.out) << c.in;
    EXPECT_EQ(csvQuoted(c.in), "\"" + std::string(c.out) + "\"") << c.in;
  }
  EXPECT_EQ(csvField("+1 (555) 010-0199, ext 2"), "\"'+1 (555) 010-0199, ext 2\"");  // letters: guarded
  EXPECT_EQ(csvField("+82 10,5"), "\"+82 10,5\"");                              // kept, quoted for its comma
}
