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
#include <zlib.h>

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

// An object's bytes before its stream data: text found inside a stream (an object stream's
// packed catalog, say) says nothing about the object itself.
std::string_view dictOf(std::string_view obj) {
  size_t s = obj.find("stream");
  return s == std::string_view::npos ? obj : obj.substr(0, s);
}

struct objRef {
  int64_t gen = 0;
  size_t at = 0, len = 0;  // in the working data
  int own = -1;            // else: index of the object's own bytes (taken out of an object stream)
};

const RE2 kObjStm(R"(/Type\s*/ObjStm\b)", latin1());
const RE2 kN(R"(/N\s+(\d+))", latin1());
const RE2 kFirst(R"(/First\s+(\d+))", latin1());
const RE2 kFilter(R"(/Filter\s*(\[\s*)?/(\w+))", latin1());

// Object streams: inflated with this cap each and in total, so a few bytes cannot expand to
// gigabytes.
constexpr size_t kObjStmLimit = size_t(64) << 20;
constexpr size_t kObjStmBudget = size_t(256) << 20;

std::string inflateZlib(std::string_view in, size_t limit) {
  std::string out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(std::min<size_t>(in.size(), UINT32_MAX));
  char buf[1 << 15];
  while (out.size() < limit) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    int rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc != Z_OK) break;
  }
  inflateEnd(&z);
  if (out.size() > limit) out.resize(limit);
  return out;
}

// The objects packed in an object stream (PDF 1.5 and later keep most objects there, and only
// the cross-reference stream, which a rebuilt table replaces, says where). Each becomes a plain
// "N 0 obj … endobj" so that the new table can point at it. Plain objects win over packed
// ones of the same number; unknown filters are left alone.
void unpackObjStm(std::string_view obj, std::map<int64_t, objRef>& objs, std::vector<std::string>& own,
                  size_t& budget) {
  size_t st = obj.find("stream");
  if (st == std::string_view::npos) return;
  re2::StringPiece dict(obj.data(), st);
  std::string nS, firstS, filter;
  if (!RE2::PartialMatch(dict, kObjStm) || !RE2::PartialMatch(dict, kN, &nS) || !RE2::PartialMatch(dict, kFirst, &firstS))
    return;
  re2::StringPiece bracket, name;
  bool flate = RE2::PartialMatch(dict, kFilter, &bracket, &name);
  if (flate && name != "FlateDecode") return;
  int64_t N, first;
  if (!parseNum(nS, 1000000, N) || !parseNum(firstS, 1 << 30, first)) return;
  size_t d = st + 6;
  if (d < obj.size() && obj[d] == '\r') ++d;
  if (d < obj.size() && obj[d] == '\n') ++d;
  size_t e = obj.rfind("endstream");
  if (e == std::string_view::npos || e < d) return;
  std::string data = flate ? inflateZlib(obj.substr(d, e - d), std::min(kObjStmLimit, budget)) : std::string(obj.substr(d, e - d));
  budget -= std::min(budget, data.size());
  if (size_t(first) > data.size()) return;
  // The header: N pairs of object number and offset (from First), in ascending offset order.
  std::vector<std::pair<int64_t, int64_t>> pairs;
  size_t p = 0;
  auto num = [&](int64_t& v) {
    while (p < size_t(first) && std::strchr(" \t\r\n\f", data[p]) && data[p]) ++p;
    size_t s0 = p;
    while (p < size_t(first) && data[p] >= '0' && data[p] <= '9') ++p;
    return parseNum(std::string_view(data).substr(s0, p - s0), 1 << 30, v);
  };
  for (int64_t i = 0; i < N; ++i) {
    int64_t on, off;
    if (!num(on) || !num(off)) break;
    pairs.emplace_back(on, off);
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    auto [on, off] = pairs[i];
    size_t a = size_t(first) + size_t(off);
    size_t b = i + 1 < pairs.size() ? size_t(first) + size_t(pairs[i + 1].second) : data.size();
    if (on < 1 || on > 1000000 || a > b || b > data.size() || objs.count(on)) continue;
    std::string_view body(data.data() + a, b - a);
    while (!body.empty() && std::strchr(" \t\r\n\f", body.back()) && body.back()) body.remove_suffix(1);
    own.push_back(std::to_string(on) + " 0 obj\n" + std::string(body) + "\nendobj");
    objs[on] = objRef{0, 0, own.back().size(), int(own.size() - 1)};
  }
}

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
      std::string_view dict = dictOf(w.substr(start, stop - start));
      if (RE2::PartialMatch(re2::StringPiece(dict.data(), dict.size()), kCatalog)) catalog = N;
    }
  }
  if (objs.empty()) return repairErr("완전한 PDF 객체(endobj)를 찾을 수 없습니다");
  std::vector<std::string> own;
  {
    size_t budget = kObjStmBudget;
    std::vector<int64_t> plain;
    for (auto& [n, o] : objs) plain.push_back(n);
    for (int64_t n : plain) {
      const objRef o = objs[n];
      unpackObjStm(w.substr(o.at, o.len), objs, own, budget);
    }
    M = objs.empty() ? M : std::max(M, objs.rbegin()->first);
    if (catalog == 0)
      for (auto& [n, o] : objs)
        if (o.own >= 0 && RE2::PartialMatch(own[size_t(o.own)], kCatalog)) {
          catalog = n;
          break;
        }
  }
  auto bytesOf = [&](const objRef& o) { return o.own >= 0 ? std::string_view(own[size_t(o.own)]) : w.substr(o.at, o.len); };
  if (catalog == 0) {
    re2::StringPiece root;
    int64_t R;
    if (RE2::PartialMatch(re2::StringPiece(w.data(), w.size()), kRootRef, &root) &&
        parseNum(std::string_view(root.data(), root.size()), INT64_MAX / 10, R) && objs.count(R))
      catalog = R;
  }
  if (catalog == 0) {
    for (auto& [n, o] : objs)
      if (dictOf(bytesOf(o)).find("/Pages") != std::string_view::npos) {
        catalog = n;
        break;
      }
  }
  if (catalog == 0) return repairErr("PDF 문서 루트 카탈로그(/Catalog)를 찾을 수 없습니다");

  std::vector<uint8_t>& o = out.data;
  o.clear();
  size_t total = header.size() + 7 + 200 + size_t(M + 1) * 20;
  for (auto& [n, r] : objs) total += bytesOf(r).size() + 1;
  o.reserve(total);
  auto put = [&](std::string_view s) { o.insert(o.end(), s.begin(), s.end()); };
  put(header);
  put("\n%\xE2\xE3\xCF\xD3\n");
  std::map<int64_t, size_t> offs;
  for (auto& [n, r] : objs) {
    offs[n] = o.size();
    put(bytesOf(r));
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
