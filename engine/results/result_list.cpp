#include "engine/results/result_list.h"

#include <ctime>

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

std::string quoteField(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"') o += '"';
    o += c;
  }
  return o + "\"";
}

std::string resultListCSV(const std::vector<FilePtr>& files) {
  static const char* const qwords[] = {"", "나쁨", "보통", "좋음"};
  std::string out = "\xEF\xBB\xBF" + L("폴더,이름,크기,수정 날짜,분류,상태,찾은 방법,비고") + "\r\n";
  std::string cats[kCats], srcs[kSrcNames.size()], del = L("삭제됨"), live = L("정상"), q[4];
  for (int i = 0; i < kCats; ++i) cats[i] = L(kCatNames[size_t(i)]);
  for (size_t i = 0; i < kSrcNames.size(); ++i) srcs[i] = L(kSrcNames[i]);
  for (int i = 0; i < 4; ++i) q[i] = i ? L(qwords[i]) : "";
  for (auto& f : files) {
    out += quoteField(f->Dir) + "," + quoteField(f->Name) + "," + std::to_string(f->Size) + "," + wallText(f->MTime) + ",";
    out += cats[f->Cat < kCats ? f->Cat : 0] + ",";
    out += (f->Deleted ? del : live) + "/" + q[f->Q < 4 ? f->Q : 0] + ",";
    out += (f->Src < kSrcNames.size() ? srcs[f->Src] : "") + ",";
    out += quoteField(L(f->Note)) + "\r\n";
  }
  return out;
}

}  // namespace kv
