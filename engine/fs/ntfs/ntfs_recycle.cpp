// Recycle-bin origins. Windows moves a recycled file to $Recycle.Bin\<user>\$R<tag> and writes
// $I<tag> beside it: version (8 bytes: 1 or 2), size and deletion time (16 bytes), then the
// origin path as UTF-16LE — to the end of the file in version 1, after a 32-bit character
// count (zero included) in version 2. Reading the $I files among the records gives every
// deleted $R file back the folder and name it had before it was recycled.
#include <string_view>

#include "engine/fs/ntfs/ntfs.h"
#include "engine/base/textcase.h"
#include "engine/base/utf16.h"

namespace kv {

namespace {

constexpr std::string_view kBin = "$Recycle.Bin";
constexpr int64_t kMinIndex = 28;
constexpr int64_t kMaxIndex = 65536;
constexpr int64_t kRunTestMax = 4096;


bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

bool istarts(std::string_view s, std::string_view p) { return s.size() >= p.size() && iequals(s.substr(0, p.size()), p); }

size_t utf8Len(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The path relative to the volume root, without the one leading backslash.
std::string_view underRoot(std::string_view p, std::string_view root) {
  if (p.starts_with(root)) p.remove_prefix(root.size());
  if (p.starts_with('\\')) p.remove_prefix(1);
  return p;
}

// Splits at backslashes into at most `max` parts, the last keeping any further backslashes.
std::vector<std::string_view> splitN(std::string_view s, size_t max) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < max) {
    size_t k = s.find('\\');
    if (k == std::string_view::npos) break;
    out.push_back(s.substr(0, k));
    s.remove_prefix(k + 1);
  }
  out.push_back(s);
  return out;
}

}  // namespace

std::string recyclePath(Bytes b) {
  if (b.size() < size_t(kMinIndex)) return {};
  uint64_t ver = le64(b, 0);
  size_t from, units;
  if (ver == 1) {
    from = 24;
    units = (b.size() - 24) / 2;
  } else if (ver == 2) {
    uint64_t n = le32(b, 24);
    if (n == 0 || 28 + 2 * n > b.size()) return {};
    from = 28;
    units = size_t(n);
  } else {
    return {};
  }
  std::vector<uint16_t> u;
  u.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    uint16_t c = le16(b, from + 2 * i);
    if (c == 0) break;
    u.push_back(c);
  }
  std::string p = utf16ToUTF8(u);
  if (p.starts_with("\\\\?\\")) p.erase(0, 4);
  while (!p.empty() && p.back() == '\\') p.pop_back();
  if (utf8Len(p) <= 3) return {};
  char dl = asciiLower(p[0]);
  if (dl < 'a' || dl > 'z' || p[1] != ':' || p[2] != '\\') return {};
  for (std::string_view c : splitN(std::string_view(p).substr(3), SIZE_MAX)) {
    if (c.empty() || c == "." || c == "..") return {};
    for (unsigned char ch : c)
      if (ch == '/' || ch == ':' || ch < 0x20) return {};
  }
  return p.substr(2);
}

bool ntfsVol::runsAllocated(const std::vector<lrun>& runs) const {
  if (bitmap.empty()) return false;
  const int64_t bits = int64_t(bitmap.size()) * 8;
  for (const lrun& r : runs) {
    if (r.lcn == -1) continue;  // sparse
    for (int64_t k = 0; k < std::min(r.n, kRunTestMax); ++k) {
      int64_t c = r.lcn + k;
      if (r.lcn < 0 || c >= bits || (bitmap[size_t(c >> 3)] >> (c & 7) & 1)) return true;
    }
  }
  return false;
}

std::optional<recycleTable> ntfsVol::recycleOrigins() {
  if (src != SrcNTFS) return std::nullopt;
  recycleTable live, dead;
  for (const auto& [num, r] : recs) {
    if (num < 24 || r.isDir()) continue;
    const fnAttr* nm = bestName(r);
    if (!nm || utf8Len(nm->name) <= 2 || !istarts(nm->name, "$I")) continue;
    const std::string where = dirPath(nm->parent, 0);
    auto parts = splitN(underRoot(where, root), SIZE_MAX);
    if (parts.size() != 2 || !iequals(parts[0], kBin)) continue;
    std::vector<dataExt> xs = extentsOf(num, r);
    if (xs.size() != 1 || xs[0].flags != 0) continue;
    const dataExt& x = xs[0];
    int64_t len = x.resident ? int64_t(x.res.size()) : x.size;
    if (len < kMinIndex || len > kMaxIndex) continue;
    std::string path;
    if (x.resident) {
      path = recyclePath(x.res);
    } else {
      // A deleted index file whose clusters were handed out again holds someone else's bytes.
      if (!r.inUse() && runsAllocated(x.runs)) continue;
      path = recyclePath(readData(xs, len));
    }
    if (path.empty()) continue;
    std::string key = asciiLower(std::string(parts[1]) + "\\" + nm->name.substr(2));
    (r.inUse() ? live : dead)[key] = std::move(path);
  }
  if (live.empty() && dead.empty()) return std::nullopt;
  // A deleted index describes the emptied bin the deleted $R files came from.
  for (auto& [k, p] : live) dead.try_emplace(k, std::move(p));
  return dead;
}

void ntfsVol::applyRecycleOrigin(FileEntry& e, const recycleTable& t) const {
  if (!e.Deleted || src != SrcNTFS || t.empty()) return;
  std::string full = e.Dir + "\\" + e.Name;
  auto c = splitN(underRoot(full, root), 4);
  if (c.size() < 3 || !iequals(c[0], kBin)) return;
  if (utf8Len(c[2]) < 3 || !istarts(c[2], "$R")) return;
  e.FromRecycle = true;
  auto it = t.find(asciiLower(std::string(c[1]) + "\\" + std::string(c[2].substr(2))));
  if (it == t.end()) return;
  std::string np = it->second;
  if (c.size() == 4) {
    np += '\\';
    np += c[3];
  }
  size_t k = np.rfind('\\');
  if (k == std::string::npos || k + 1 == np.size()) return;
  e.Dir = root + np.substr(0, k);
  e.Name = np.substr(k + 1);
}

}  // namespace kv
