// The exported result list. The translated words are looked up once per list, not per line.
#include "engine/results/result_list.h"

#include <ctime>

#include "engine/base/csv.h"
#include "engine/base/outbuf.h"
#include "engine/base/port.h"
#include "engine/results/listing.h"
#include "engine/session/folder_paths.h"

namespace kv {

std::string wallText(int64_t wall) {
  if (wall == 0) return {};
  std::time_t t = std::time_t(wall);
  std::tm tm{};
  if (!utcTm(t, tm)) return {};
  char b[80];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
  return b;
}

namespace {

// Days since 1970-01-01 → year, month, day of the proleptic Gregorian calendar.
void civil(int64_t days, int& y, int& m, int& d) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = int(yoe + era * 400 + (m <= 2));
}

// csvQuoted(s) appended to o without a copy of s; the rare cell that needs a formula guard takes
// csvQuoted's own way.
void appendCsvQuoted(std::string& o, std::string_view s) {
  if (!s.empty() && std::string_view("=+-@\t\r").find(s[0]) != std::string_view::npos) {
    o += csvQuoted(s);
    return;
  }
  o += '"';
  for (size_t i = 0; i < s.size();) {
    size_t q = s.find('"', i);
    if (q == std::string_view::npos) {
      o.append(s.substr(i));
      break;
    }
    o.append(s.substr(i, q + 1 - i));
    o += '"';
    i = q + 1;
  }
  o += '"';
}

void two(std::string& o, int v) {
  o += char('0' + v / 10);
  o += char('0' + v % 10);
}

}  // namespace

void appendWallText(std::string& o, int64_t wall) {
  // Years 1970..9999 by arithmetic; anything else as wallText prints it.
  if (wall <= 0 || wall >= int64_t(253402300800)) {
    o += wallText(wall);
    return;
  }
  int y, m, d;
  civil(wall / 86400, y, m, d);
  int64_t sec = wall % 86400;
  two(o, y / 100);
  two(o, y % 100);
  o += '-';
  two(o, m);
  o += '-';
  two(o, d);
  o += ' ';
  two(o, int(sec / 3600));
  o += ':';
  two(o, int(sec / 60 % 60));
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

void writeResultListCSV(OutBuf& out, const std::vector<FilePtr>& files) {
  listWords w;
  TreePathCache dirs;
  std::string note, noteKey;
  out.add(header());
  for (auto& fp : files) {
    const FileEntry& f = *fp;
    std::string& o = out.str();
    appendCsvQuoted(o, dirs.of(f.Dir));
    o += ',';
    appendCsvQuoted(o, f.Name);
    o += ',';
    out.num(f.Size);
    o += ',';
    appendWallText(o, f.MTime);
    o += ',';
    o += w.cats[f.Cat < kCats ? f.Cat : 0];
    o += ',';
    o += f.Deleted ? w.del : w.live;
    o += '/';
    o += w.q[f.Q < kQualityNames.size() ? f.Q : uint8_t(QUnverified)];
    o += ',';
    if (f.Src < kSrcNames.size()) o += w.srcs[f.Src];
    o += ',';
    // Notes are few and repeat: each distinct one is translated when it first comes up in a run.
    if (f.Note.empty()) {
      appendCsvQuoted(o, {});
    } else {
      if (f.Note != noteKey) noteKey = f.Note, note = L(f.Note);
      appendCsvQuoted(o, note);
    }
    o += "\r\n";
    out.maybeFlush();
  }
}

std::string resultListCSV(const std::vector<FilePtr>& files) {
  OutBuf out;
  writeResultListCSV(out, files);
  return std::move(out.str());
}

std::string resultListCSV(const std::vector<Row>& rows) {
  listWords w;
  std::string out = header();
  for (auto& r : rows) line(out, w, r);
  return out;
}

}  // namespace kv
