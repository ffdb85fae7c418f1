// Output names: safeComp cuts and cleans one component without ever splitting a UTF-8
// character; uniquePath probes with lstat, so it races with other writers by nature (the
// exclusive create that follows is what makes a name truly ours).
#include "engine/base/paths.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "engine/base/port.h"
#include "engine/base/textcase.h"

namespace kv {

namespace {

constexpr size_t kMaxUnits = 255;  // UTF-16 code units per component on Windows
constexpr size_t kMaxBytes = 255;  // bytes per component on Linux file systems
constexpr size_t kMaxExtBytes = 16;

// Length in bytes of the UTF-8 character starting at s[i] and its UTF-16 length. Bytes that do
// not start a well-formed sequence count as one character of one unit, so damaged names still
// cut cleanly.
void charAt(std::string_view s, size_t i, size_t& bytes, size_t& units) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    bytes = 1, units = 1;
    return;
  }
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
      bytes = 1, units = 1;
      return;
    }
  bytes = n;
  units = n == 4 ? 2 : 1;
}

size_t units16(std::string_view s) {
  size_t u = 0;
  for (size_t i = 0; i < s.size();) {
    size_t b, n;
    charAt(s, i, b, n);
    i += b, u += n;
  }
  return u;
}

bool reserved(std::string_view name) {
  std::string base = asciiLower(name.substr(0, name.find('.')));
  static const std::array<std::string_view, 4> plain = {"con", "prn", "aux", "nul"};
  for (auto p : plain)
    if (base == p) return true;
  return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

// stem cut (at a character boundary) so that stem + tail fits a component's limits; tail (the
// " (n)" suffix and the extension) is kept whole.
std::string fitName(std::string_view stem, const std::string& tail) {
  const size_t tailUnits = units16(tail);
  size_t keptBytes = 0, keptUnits = 0;
  for (size_t i = 0; i < stem.size();) {
    size_t b, u;
    charAt(stem, i, b, u);
    if (keptUnits + u + tailUnits > kMaxUnits || keptBytes + b + tail.size() > kMaxBytes) break;
    keptBytes += b, keptUnits += u, i += b;
  }
  return std::string(stem.substr(0, keptBytes)) + tail;
}

}  // namespace

std::string safeComp(const std::string& name) {
  std::string s;
  s.reserve(name.size());
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || std::string_view("<>:\"/\\|?*").find(ch) != std::string_view::npos) s += '_';
    else s += ch;
  }
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  if (s.empty()) return "_";
  if (reserved(s)) s = "_" + s;
  if (units16(s) <= kMaxUnits && s.size() <= kMaxBytes) return s;

  std::string ext;
  size_t dot = s.rfind('.');
  if (dot != std::string::npos && s.size() - dot <= kMaxExtBytes) ext = s.substr(dot);
  return fitName(std::string_view(s.data(), s.size() - ext.size()), ext);
}

std::string uniquePath(const std::string& path) {
  if (!pathExists(path)) return path;
  std::string stem = path, ext;
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && path.find_first_of("/\\", dot) == std::string::npos) {
    stem = path.substr(0, dot);
    ext = path.substr(dot);
  }
  // The suffix can push a name that just fitted past the limit: the stem gives way, never the
  // suffix or the extension.
  size_t slash = stem.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? "" : stem.substr(0, slash + 1);
  std::string_view name(stem.data() + dir.size(), stem.size() - dir.size());
  if (ext.size() > kMaxExtBytes) name = std::string_view(path).substr(dir.size()), ext.clear();
  for (int n = 2; n <= 99999; ++n) {
    std::string p = dir + fitName(name, " (" + std::to_string(n) + ")" + ext);
    if (!pathExists(p)) return p;
  }
  return path;
}

}  // namespace kv
