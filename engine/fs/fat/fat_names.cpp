// Names and times of FAT and exFAT directory entries. Pure functions over one entry's bytes
// (the caller passes whole 32-byte entries); a name that cannot be decoded comes back empty.
#include "engine/base/textcase.h"
#include "engine/fs/fat/fat_internal.h"
#include "engine/base/utf16.h"

namespace kv {

std::string sfnName(Bytes ent, bool deleted) {
  auto part = [&](size_t off, size_t len, bool lower, bool first) {
    size_t n = len;
    while (n > 0 && ent[off + n - 1] == ' ') --n;
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      uint8_t c = ent[off + i];
      if (first && i == 0) {
        if (deleted) c = '_';
        else if (c == 0x05) c = 0xE5;
      }
      if (c < 0x20 || c > 0x7E) c = '_';
      if (lower) c = uint8_t(asciiLower(char(c)));
      s += char(c);
    }
    return s;
  };
  uint8_t flags = ent[12];
  std::string name = part(0, 8, flags & 0x08, true);
  std::string ext = part(8, 3, flags & 0x10, false);
  return ext.empty() ? name : name + "." + ext;
}

uint8_t sfnChecksum(const uint8_t* n) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + n[i]);
  return sum;
}

std::string longName(const std::vector<lfnPart>& parts, Bytes ent, bool deleted) {
  if (parts.empty() || parts.size() > 20) return {};
  uint8_t chk = parts[0].chk;
  for (auto& p : parts)
    if (p.chk != chk) return {};
  uint8_t sn[11];
  for (int i = 0; i < 11; ++i) sn[i] = ent[size_t(i)];
  bool match = false;
  if (!deleted) {
    match = sfnChecksum(sn) == chk;
  } else {
    // The deletion mark overwrote the first byte; any value that yields the stored checksum
    // is taken as the original.
    for (int b = 32; b <= 255 && !match; ++b) {
      sn[0] = uint8_t(b);
      match = sfnChecksum(sn) == chk;
    }
  }
  if (!match) return {};
  // Live sets number their parts; the deletion mark leaves no number to check.
  for (size_t i = 0; i < parts.size(); ++i) {
    uint8_t o = parts[i].ord;
    if (o == 0 || o == 0xE5) continue;
    uint8_t want = uint8_t(parts.size() - i) | (i == 0 ? 0x40 : 0);
    if (o != want) return {};
  }
  std::vector<uint16_t> u;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) u.insert(u.end(), it->u, it->u + 13);
  bool ended = false;
  for (size_t i = 0; i < u.size(); ++i)
    if (u[i] == 0) {
      u.resize(i);
      ended = true;
      break;
    }
  while (!u.empty() && u.back() == 0xFFFF) u.pop_back();
  std::string s = utf16ToUTF8(u);
  if (s.empty() || s.find_first_of(std::string_view("\0/\\", 3)) != std::string::npos) return {};
  if (deleted && !ended) {
    // A name filling its parts exactly has no terminator, and neither does one whose leading
    // parts a later entry took; the short name's extension tells the two apart.
    std::string ext;
    for (size_t i = 8; i < 11 && ent[i] != ' '; ++i) ext += char(ent[i]);
    if (!ext.empty()) {
      size_t dot = s.rfind('.');
      std::string tail = dot == std::string::npos ? std::string() : s.substr(dot + 1);
      if (tail.size() < ext.size()) return {};
      tail = tail.substr(0, ext.size());
      for (auto& c : tail)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      if (tail != ext) return {};
    }
  }
  return s;
}

namespace {
constexpr int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
}  // namespace

int64_t wallSeconds(int year, int month, int day, int hour, int minute, int second) {
  int64_t t = (daysFromCivil(year, month, 1) + day - 1) * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
  // Found-file times are 0 outside the years 1980..2100, and DOS dates reach 2107.
  constexpr int64_t lo = daysFromCivil(1980, 1, 1) * 86400, hi = daysFromCivil(2101, 1, 1) * 86400;
  if (t < lo || t >= hi) return 0;
  return t;
}

int64_t dosTime(uint16_t date, uint16_t time) {
  int month = (date >> 5) & 15, day = date & 31, hour = time >> 11, minute = (time >> 5) & 63;
  if (date == 0 || month < 1 || month > 12 || day == 0 || hour > 23 || minute > 59) return 0;
  return wallSeconds(1980 + (date >> 9), month, day, hour, minute, 2 * (time & 31));
}

int64_t exTime(uint32_t ts) {
  int month = (ts >> 21) & 15, day = (ts >> 16) & 31, hour = (ts >> 11) & 31;
  if (ts == 0 || month < 1 || month > 12 || day == 0 || hour > 23) return 0;
  return wallSeconds(1980 + int(ts >> 25), month, day, hour, (ts >> 5) & 63, 2 * int(ts & 31));
}

}  // namespace kv
