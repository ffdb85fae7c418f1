// The exported result list. The translated words are looked up once per list, not per line.
#include "engine/results/result_list.h"

#include <ctime>

#include "engine/base/csv.h"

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

void line(std::string& out, const listWords& w, const std::string& dir, const std::string& name, int64_t size, int64_t mtime,
          uint8_t cat, bool del, uint8_t q, uint8_t src, const std::string& note) {
  out += csvQuoted(dir) + "," + csvQuoted(name) + "," + std::to_string(size) + "," + wallText(mtime) + ",";
  out += w.cats[cat < kCats ? cat : 0] + ",";
  out += (del ? w.del : w.live) + "/" + w.q[q < kQualityNames.size() ? q : uint8_t(QUnverified)] + ",";
  out += (src < kSrcNames.size() ? w.srcs[src] : "") + ",";
  out += csvQuoted(note) + "\r\n";
}

}  // namespace

std::string resultListCSV(const std::vector<FilePtr>& files) {
  listWords w;
  std::string out = header();
  for (auto& f : files) line(out, w, f->Dir, f->Name, f->Size, f->MTime, f->Cat, f->Deleted, f->Q, f->Src, f->Note.empty() ? f->Note : L(f->Note));
  return out;
}

std::string resultListCSV(const std::vector<Row>& rows) {
  listWords w;
  std::string out = header();
  for (auto& r : rows) line(out, w, r.Dir, r.Name, r.Size, r.MTime, r.Cat, r.Del, r.Q, r.Src, r.Note);
  return out;
}

}  // namespace kv
