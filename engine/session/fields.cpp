// Field helpers for found files; pure functions of their arguments (the time helpers read the
// process's time zone).
#include "engine/session/fields.h"

#include <ctime>

#include "engine/base/port.h"
#include "engine/base/textcase.h"

namespace kv {

std::string ExtOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot - 1 > 7) return {};
  return asciiLower(name.substr(dot + 1));
}

int64_t localWall(int64_t t) {
  if (t == 0) return 0;
  std::time_t tt = std::time_t(t);
  std::tm tm{};
  if (!localTm(tt, tm)) return 0;
  int year = tm.tm_year + 1900;
  if (year < 1980 || year > 2100) return 0;
  return utcSeconds(tm);
}

int64_t filetime(uint64_t ft) {
  if (ft == 0 || ft <= 116444735999999999ULL) return 0;
  // Past year 30828 the seconds no longer fit a time_t comfortably; localWall refuses them anyway.
  uint64_t secs = (ft - 116444736000000000ULL) / 10000000ULL;
  if (secs > uint64_t(1) << 40) return 0;
  return localWall(int64_t(secs));
}

std::string cleanName(const std::string& s) {
  std::string o;
  o.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x20 || std::string_view("\\/:*?\"<>|").find(char(c)) != std::string_view::npos) o += '_';
    else o += char(c);
  }
  return o;
}

bool hasRecycleSegment(const std::string& path) {
  const std::string l = asciiLower(path);
  if (l == "$recycle.bin") return true;
  const std::string seg = "\\$recycle.bin";
  for (size_t p = l.find(seg); p != std::string::npos; p = l.find(seg, p + 1)) {
    size_t e = p + seg.size();
    if (e == l.size() || l[e] == '\\') return true;
  }
  return false;
}

}  // namespace kv
