// Time conversions of the backup readers. Values come from hostile files, so every conversion
// checks its range before it reaches the C calendar functions.
#include "engine/backup/btime.h"

#include <cmath>
#include <ctime>

#include "engine/base/format.h"
#include "engine/base/port.h"

namespace kv {

namespace {

// Years 1..9999 only: beyond them the texts would not sort and the calendar may not convert.
constexpr int64_t kMinSec = -62135596800LL, kMaxSec = 253402300799LL;

// Reads exactly n decimal digits starting at at into v. It fails when the text is too short or
// when any of those characters is not a digit. n is at most 4 here, so v cannot overflow.
bool digits(std::string_view s, size_t at, size_t n, int& v) {
  if (at + n > s.size()) return false;
  v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DD?hh:mm:ss" with the separator sep at position 10; the rest follows at 19.
bool dateTime(std::string_view s, char sep, int64_t& sec) {
  // The length test comes first, so every fixed position indexed below exists.
  int Y, M, D, h, m, x;
  if (s.size() < 19 || !digits(s, 0, 4, Y) || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D) || s[10] != sep || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, m) ||
      s[16] != ':' || !digits(s, 17, 2, x))
    return false;
  // February allows 29 days in this table; the leap test below rejects the 29th in common years.
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (M < 1 || M > 12 || D < 1 || D > mdays[M - 1] || h > 23 || m > 59 || x > 59) return false;
  // Gregorian rule: 2000 is a leap year, 1900 is not.
  bool leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
  if (M == 2 && D == 29 && !leap) return false;
  std::tm tm{};
  tm.tm_year = Y - 1900, tm.tm_mon = M - 1, tm.tm_mday = D, tm.tm_hour = h, tm.tm_min = m, tm.tm_sec = x;
  sec = utcSeconds(tm);
  return true;
}

}  // namespace

BTime appleSecondsToTime(double secs) {
  if (!std::isfinite(secs)) return {};
  double whole = std::floor(secs);
  // The range is checked on the double before it is cast to int64_t, so the cast cannot overflow.
  if (whole + kAppleEpoch < kMinSec || whole + kAppleEpoch > kMaxSec) return {};
  BTime t;
  t.set = true;
  t.sec = int64_t(whole) + kAppleEpoch;
  // Rounding the fraction can reach a full second: 0.9999999999 rounds to 1000000000 ns, which is
  // carried into sec.
  t.nsec = int32_t(std::llround((secs - whole) * 1e9));
  if (t.nsec >= 1000000000) t.nsec -= 1000000000, t.sec += 1;
  return t;
}

BTime appleTimestampToTime(double v) {
  if (v == 0 || !std::isfinite(v)) return {};
  double a = std::fabs(v);
  // Magnitude decides the unit: above 1e14 means nanoseconds, above 1e11 means milliseconds, and
  // anything else is seconds. For example, 7e17 becomes 7e8 seconds, about 22 years after 2001.
  if (a > 1e14) v /= 1e9;
  else if (a > 1e11) v /= 1e3;
  return appleSecondsToTime(v);
}

BTime appleTimestampToTime(int64_t v) {
  if (v == 0) return {};
  // Whole units in integer arithmetic keep nanosecond stamps exact.
  uint64_t a = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  int64_t unit = a > 100000000000000ULL ? 1000000000 : a > 100000000000ULL ? 1000 : 1;
  int64_t q = v / unit, r = v % unit;
  // This is floor division, so the remainder is never negative. For v = -1500 in milliseconds, q =
  // -2 and r = 500, which gives -2 s + 0.5 s = -1.5 s.
  if (r < 0) r += unit, q -= 1;
  if (q + kAppleEpoch < kMinSec || q + kAppleEpoch > kMaxSec) return {};
  BTime t;
  t.set = true;
  t.sec = q + kAppleEpoch;
  // The remainder is scaled to nanoseconds: 500 ms becomes 500000000 ns.
  t.nsec = int32_t(r * (1000000000 / unit));
  return t;
}

std::string formatLocal(const BTime& t, const char* fmt) {
  if (!t.set) return "";
  std::time_t tt = std::time_t(t.sec);
  std::tm tm{};
  if (!localTm(tt, tm)) return "";
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  // strftime returns 0 when the text does not fit in the buffer, and that yields "".
  return std::string(buf, n);
}

std::string formatUTCDefault(const BTime& t) {
  BTime z = t;
  // An unset time prints as the first second of year 1 rather than as "".
  if (!z.set) z = BTime{true, kMinSec, 0};
  std::time_t tt = std::time_t(z.sec);
  std::tm tm{};
  if (!utcTm(tt, tm)) return "";
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::string s = buf;
  if (z.nsec) {
    std::string f = Sprintf("%09d", int(z.nsec));
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s + " +0000 UTC";
}

bool parseRFC3339(std::string_view s, BTime& t) {
  int64_t sec;
  if (!dateTime(s, 'T', sec)) return false;
  size_t i = 19;
  int32_t ns = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t from = i;
    // The first fraction digit counts tenths of a second. From the tenth digit on, scale is 0, so
    // extra digits add nothing.
    int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ns += int32_t((s[i] - '0') * scale);
      scale /= 10;
      ++i;
    }
    // A dot must be followed by at least one digit.
    if (i == from) return false;
  }
  // A zone is required; a text ending right after the seconds or fraction is rejected.
  if (i >= s.size()) return false;
  if (s[i] == 'Z' && i + 1 == s.size()) {
    // UTC
  } else if ((s[i] == '+' || s[i] == '-') && i + 6 == s.size() && s[i + 3] == ':') {
    int zh, zm;
    if (!digits(s, i + 1, 2, zh) || !digits(s, i + 4, 2, zm) || zh > 23 || zm > 59) return false;
    int64_t off = int64_t(zh) * 3600 + zm * 60;
    // The offset is local time minus UTC, so "+09:00" subtracts nine hours to reach UTC.
    sec += s[i] == '+' ? -off : off;
  } else {
    return false;
  }
  t = BTime{true, sec, ns};
  return true;
}

bool parseSpaceDateTime(std::string_view s, BTime& t) {
  int64_t sec;
  // Exactly 19 characters: no fraction and no zone are accepted.
  if (s.size() != 19 || !dateTime(s, ' ', sec)) return false;
  t = BTime{true, sec, 0};
  return true;
}

}  // namespace kv
