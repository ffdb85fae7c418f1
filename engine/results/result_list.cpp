// The exported result list. The translated words are looked up once per list, not per line.
#include "engine/results/result_list.h"

#include <ctime>

#include "engine/base/csv.h"
#include "engine/session/folder_paths.h"

namespace kv {

std::string wallText(int64_t wall) {
  if (wall == 0) return {};
  std::time_t t = std::time_t(wall);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  char b[80];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
  return b;
}

namespace {

// The translated words of the list, looked up once per file written.
struct listWords {
  std::string cats[kCats], srcs[kSrcNames.size()], del = L("삭제됨"), live = L("정상"), q[kQualityNames.size()];
  listWords() {
    for (int i = 0; i < kCats; ++i) cats[i] = L(kCatNames[size_t(i)]);
    for (size_t i = 0; i < kSrcNames.size(); ++i) srcs[i] = L(kSrcNames[i]);
    // The list's own short words: an unverified file has none, and a good one is not "estimated".
    q[QPoor] = L("나쁨");
    q[QFair] = L("보통");
    q[QGood] = L("좋음");
  }
};

std::string header() { return std::string(kCsvBOM) + L("폴더,이름,크기,수정 날짜,분류,상태,찾은 방법,비고") + "\r\n"; }

void line(std::string& out, const listWords& w, const Row& r) {
  out += csvQuoted(TranslateTreePath(r.Dir)) + "," + csvQuoted(r.Name) + "," + std::to_string(r.Size) + "," + wallText(r.MTime) + ",";
  out += w.cats[r.Cat < kCats ? r.Cat : 0] + ",";
  out += (r.Del ? w.del : w.live) + "/" + w.q[r.Q < kQualityNames.size() ? r.Q : uint8_t(QUnverified)] + ",";
  out += (r.Src < kSrcNames.size() ? w.srcs[r.Src] : "") + ",";
  out += csvQuoted(r.Note) + "\r\n";
}

}  // namespace

std::string resultListCSV(const std::vector<FilePtr>& files) {
  listWords w;
  std::string out = header();
  for (auto& f : files) line(out, w, rowOf(*f));
  return out;
}

std::string resultListCSV(const std::vector<Row>& rows) {
  listWords w;
  std::string out = header();
  for (auto& r : rows) line(out, w, r);
  return out;
}

}  // namespace kv
