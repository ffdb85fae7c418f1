#include "engine/results/result_list.h"

#include <ctime>

#include "engine/results/csv_cells.h"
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

std::string quoteField(const std::string& text) {
  const std::string s = formulaSafe(text);
  std::string o = "\"";
  for (char c : s) {
    if (c == '"') o += '"';
    o += c;
  }
  return o + "\"";
}

namespace {

// The translated words of the list, looked up once per file written.
struct listWords {
  std::string cats[kCats], srcs[kSrcNames.size()], del = L("삭제됨"), live = L("정상"), q[4];
  listWords() {
    static const char* const qwords[] = {"", "나쁨", "보통", "좋음"};
    for (int i = 0; i < kCats; ++i) cats[i] = L(kCatNames[size_t(i)]);
    for (size_t i = 0; i < kSrcNames.size(); ++i) srcs[i] = L(kSrcNames[i]);
    for (int i = 0; i < 4; ++i) q[i] = i ? L(qwords[i]) : "";
  }
};

std::string header() { return "\xEF\xBB\xBF" + L("폴더,이름,크기,수정 날짜,분류,상태,찾은 방법,비고") + "\r\n"; }

void line(std::string& out, const listWords& w, const std::string& dir, const std::string& name, int64_t size, int64_t mtime,
          uint8_t cat, bool del, uint8_t q, uint8_t src, const std::string& note) {
  out += quoteField(TranslateTreePath(dir)) + "," + quoteField(name) + "," + std::to_string(size) + "," + wallText(mtime) + ",";
  out += w.cats[cat < kCats ? cat : 0] + ",";
  out += (del ? w.del : w.live) + "/" + w.q[q < 4 ? q : 0] + ",";
  out += (src < kSrcNames.size() ? w.srcs[src] : "") + ",";
  out += quoteField(note) + "\r\n";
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
