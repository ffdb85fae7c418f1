// The listings written without a JSON value or a temporary string per file must give the very
// bytes the record forms give: nlohmann's escaping, the row keys, the calendar.
#include "app/row_writer.h"

#include <gtest/gtest.h>

#include <climits>

#include "app/record_json.h"
#include "engine/results/listing.h"
#include "engine/results/result_list.h"
#include "results_fixture.h"

using namespace kv;

namespace {

// The reference form: a compact dump (indent -1) with ensure_ascii off, so valid UTF-8 is kept as
// is, and with invalid bytes replaced by U+FFFD instead of throwing.
std::string viaNlohmann(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The cases cover empty input, quote, backslash and '/', which nlohmann leaves unescaped. They
// also include control bytes with NUL and DEL, valid multibyte text, and malformed UTF-8: cut,
// interrupted, overlong, surrogate and past U+10FFFF forms.
TEST(RowWriter, StringsEscapedAsNlohmannDumpsThem) {
  const std::string cases[] = {
      "",
      "plain.txt",
      "quote \" backslash \\ slash /",
      std::string("\x00\x01\x08\x09\x0A\x0B\x0C\x0D\x1F\x7F", 10),
      "한글 이름.jpg",
      "emoji \xF0\x9F\x98\x80 end",
      "lone \xFF byte",
      "cut \xE2\x82",                 // a sequence the string ends inside
      "\xE2\x82 then text",          // a sequence broken by ASCII
      "\xC0\xAF overlong",
      "\xED\xA0\x80 surrogate",
      "\xF4\x90\x80\x80 past U+10FFFF",
      "\xE0\x80\x80 overlong three",
      "ok \xC3\xA4 then \x80 stray",
  };
  for (auto& s : cases) {
    std::string got;
    // got starts empty, so the comparison covers exactly what appendJSONString adds.
    appendJSONString(got, s);
    EXPECT_EQ(got, viaNlohmann(s)) << testing::PrintToString(s);
  }
}

// The streaming writer must match foundFileJSON dumped with ordered_json, which keeps keys in
// insertion order, plus one newline per entry.
TEST(RowWriter, FoundFileLinesAreTheRecordsDump) {
  std::vector<FilePtr> files = {
      kvtest::entry({"\\d0001", "file000001.txt", 199, false, 3, 1797438842}),
      kvtest::entry({"\\[RAW 검색]\\사진\\jpg", "f0001.jpg", int64_t(1) << 40, true, 1, 0, 5, "파일 앞부분이 다른 내용으로 바뀜(덮어씀)"}),
      kvtest::entry({"\\$Recycle.Bin\\S-1", "$Rabc.doc", 5, true, 2, -3, 1, "", true}),
      kvtest::entry({"", "bad \xFF name\t\"x\"", 0, false, 0, 0, 2}),
      kvtest::entry({"\\파티션1 (NTFS)\\Users", "a", 1, true, 3, 100, 1, "NTFS 압축 파일"}),
  };
  // Extreme values go through both paths: the largest 32-bit ID, a run with a negative offset, an
  // offset past 32 bits, and Cat 0 and an empty Ext, which are derived from the name.
  files[0]->ID = 7;
  files[1]->ID = INT32_MAX;
  files[1]->Runs = {{-1, 4096}, {1 << 20, 4096}};
  files[2]->Runs = {{123456789012, 512}};
  files[2]->Cat = 0;
  files[3]->Ext = "";
  // Run once per language because the record text depends on it; LangScope puts Korean back at the
  // end of each pass.
  for (const char* lang : {"ko", "en", "ja"}) {
    kvtest::LangScope ls(lang);
    OutBuf out;
    FoundFileJSONWriter w(out);
    std::string want;
    for (auto& f : files) {
      w.write(*f);
      want += foundFileJSON<nlohmann::ordered_json>(*f).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }
    EXPECT_EQ(out.str(), want) << lang;
  }
}

// The names start with '=', '+', '-' and '@' and contain commas and quotes. This tests the CSV
// quoting of entries against the CSV of query rows for the same session.
TEST(RowWriter, CsvOfEntriesIsTheCsvOfRows) {
  auto s = kvtest::sessionOf({
      {"\\=cmd", "+1 \"q\".txt", 12, true, 2, 951782400, 1, "대부분 다른 파일로 덮어씀"},
      {"\\[RAW 검색]\\문서\\pdf", "-5", 3, true, 0, 0, 5},
      {"", "@a,b.jpg", 0, false, 9, 4102444799, 9},
  });
  for (const char* lang : {"ko", "de"}) {
    kvtest::LangScope ls(lang);
    Query q;
    q.Sub = true;
    // kAllRows removes the row limit, so both lists hold every file.
    q.Limit = kAllRows;
    EXPECT_EQ(resultListCSV(s->QueryFiles(q)), resultListCSV(s->Query(q).Rows)) << lang;
  }
}

// Arithmetic formatting must agree with wallText on day edges, the 2000-02-29 leap day, the 32-bit
// limit, year 9999's last second and the step past it, and both int64 extremes.
TEST(RowWriter, WallTextByArithmeticIsTheCalendars) {
  const int64_t cases[] = {0, -1, -86400, 1, 59, 86399, 86400, 951782400, 951868799, 1706745599, 2147483647,
                           4102444799, 4102444800, 253402300799, 253402300800, INT64_MAX, INT64_MIN};
  for (int64_t t : cases) {
    std::string got;
    appendWallText(got, t);
    EXPECT_EQ(got, wallText(t)) << t;
  }
}
