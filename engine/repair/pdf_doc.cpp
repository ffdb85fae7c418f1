// PDF files rebuilt from their indirect objects: every complete "N G obj … endobj" is carried
// over (the last copy of a number wins) and a fresh cross-reference table and trailer are
// written. The three searches are RE2 patterns over bytes (Latin-1, so binary streams are
// matched byte by byte); RE2 runs in linear time, which matters on a 512 MiB file. Object numbers
// are held to 1..1,000,000, so the table written is at most 20 MB whatever the file claims.
#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#include <re2/re2.h>

#include "engine/base/format.h"
#include "engine/repair/repairers.h"

namespace kv {

namespace {

RE2::Options latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

// Compiled once, when the engine starts.
const RE2 kObjHeader(R"((?m)(?:^|\r|\n)[ \t]*(\d+)[ \t]+(\d+)[ \t]+obj\b)", latin1());
const RE2 kCatalog(R"(/Type\s*/Catalog\b)", latin1());
const RE2 kRootRef(R"(/Root\s+(\d+)\s+\d+\s+R\b)", latin1());

bool parseNum(std::string_view s, int64_t max, int64_t& v) {
  if (s.empty() || s.size() > 12) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v <= max;
}

struct objRef {
  int64_t gen = 0;
  size_t at = 0, len = 0;  // in the working data
};

}  // namespace

engErr repairPDF(Bytes data, RepairOut& out) {
  std::string_view all(reinterpret_cast<const char*>(data.data()), data.size());
  std::string header = "%PDF-1.4";
  std::string_view w = all;
  size_t S = all.find("%PDF-");
  if (S != std::string_view::npos) {
    w = all.substr(S);
    std::string_view head = w.substr(0, 32);
    size_t eol = head.find_first_of("\r\n");
    if (eol != std::string_view::npos && eol >= 6) {
      std::string_view h = head.substr(0, eol);
      while (!h.empty() && std::strchr(" \t\f\v", h.back())) h.remove_suffix(1);
      while (!h.empty() && std::strchr(" \t\f\v", h.front())) h.remove_prefix(1);
      header = std::string(h);
    }
  }

  // Every object header: where its number starts, the number and generation as text.
  struct hit {
    size_t numAt, end;
    std::string_view num, gen;
  };
  std::vector<hit> hits;
  {
    // Matching on the whole text from a start position keeps ^ and \b seeing the bytes before it.
    re2::StringPiece text(w.data(), w.size());
    re2::StringPiece m[3];
    size_t pos = 0;
    while (pos <= w.size() && kObjHeader.Match(text, pos, w.size(), RE2::UNANCHORED, m, 3)) {
      size_t end = size_t(m[0].data() - w.data()) + m[0].size();
      hits.push_back({size_t(m[1].data() - w.data()), end, std::string_view(m[1].data(), m[1].size()),
                      std::string_view(m[2].data(), m[2].size())});
      if (end <= pos) break;  // "obj" is always consumed; never loop in place
      pos = end;
    }
  }
  if (hits.empty()) return repairErr("유효한 PDF 간접 객체(obj..endobj)를 찾을 수 없습니다");

  std::map<int64_t, objRef> objs;
  int64_t M = 0, catalog = 0;
  for (size_t i = 0; i < hits.size(); ++i) {
    int64_t N, G;
    if (!parseNum(hits[i].num, 1000000, N) || N < 1 || !parseNum(hits[i].gen, 65535, G)) continue;
    size_t areaEnd = i + 1 < hits.size() ? hits[i + 1].numAt : w.size();
    std::string_view area = w.substr(hits[i].end, areaEnd - hits[i].end);
    size_t from = 0, st = area.find("stream");
    if (st != std::string_view::npos) {
      size_t es = area.find("endstream", st + 6);
      if (es != std::string_view::npos) from = es + 9;
    }
    size_t eo = area.find("endobj", from);
    if (eo == std::string_view::npos) continue;
    size_t start = hits[i].numAt, stop = hits[i].end + eo + 6;
    objs[N] = objRef{G, start, stop - start};
    M = std::max(M, N);
    if (catalog == 0) {
      std::string_view body = w.substr(start, stop - start);
      size_t s = body.find("stream");
      re2::StringPiece dict(body.data(), s == std::string_view::npos ? body.size() : s);
      if (RE2::PartialMatch(dict, kCatalog)) catalog = N;
    }
  }
  if (objs.empty()) return repairErr("완전한 PDF 객체(endobj)를 찾을 수 없습니다");
  if (catalog == 0) {
    re2::StringPiece root;
    int64_t R;
    if (RE2::PartialMatch(re2::StringPiece(w.data(), w.size()), kRootRef, &root) &&
        parseNum(std::string_view(root.data(), root.size()), INT64_MAX / 10, R) && objs.count(R))
      catalog = R;
  }
  if (catalog == 0) {
    for (auto& [n, o] : objs)
      if (w.substr(o.at, o.len).find("/Pages") != std::string_view::npos) {
        catalog = n;
        break;
      }
  }
  if (catalog == 0) return repairErr("PDF 문서 루트 카탈로그(/Catalog)를 찾을 수 없습니다");

  std::vector<uint8_t>& o = out.data;
  o.clear();
  size_t total = header.size() + 7 + 200 + size_t(M + 1) * 20;
  for (auto& [n, r] : objs) total += r.len + 1;
  o.reserve(total);
  auto put = [&](std::string_view s) { o.insert(o.end(), s.begin(), s.end()); };
  put(header);
  put("\n%\xE2\xE3\xCF\xD3\n");
  std::map<int64_t, size_t> offs;
  for (auto& [n, r] : objs) {
    offs[n] = o.size();
    put(w.substr(r.at, r.len));
    put("\n");
  }
  size_t X = o.size();
  put(Sprintf("xref\n0 %d\n", M + 1));
  put("0000000000 65535 f\r\n");
  for (int64_t n = 1; n <= M; ++n) {
    auto it = objs.find(n);
    if (it == objs.end())
      put("0000000000 65535 f\r\n");
    else
      put(Sprintf("%010d %05d n\r\n", int64_t(offs[n]), it->second.gen));
  }
  put(Sprintf("trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n", M + 1, catalog, int64_t(X)));
  out.Width = out.Height = 0;
  out.partial = false;
  out.Note = Sprintf("PDF xref·트레일러 재구축 완료 (%d개 객체)", int64_t(objs.size()));
  return {};
}

engErr RepairDoc(Bytes data, std::string_view ext, RepairOut& out) {
  std::string e = repairExt(ext);
  if (e == "pdf") return repairPDF(data, out);
  if (e == "zip" || e == "docx" || e == "xlsx" || e == "pptx" || e == "hwpx") return repairZIPDoc(data, out);
  return repairErr("지원하지 않는 문서 형식입니다");
}

}  // namespace kv
