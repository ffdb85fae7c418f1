// Points in time as the backup readers meet them: property-list dates, Apple timestamps in
// databases, and the local-time texts the lists show. The zero value means "no time".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

struct BTime {
  bool set = false;
  int64_t sec = 0;   // seconds since 1970-01-01 00:00:00 UTC
  int32_t nsec = 0;  // 0..999,999,999
  bool operator==(const BTime&) const = default;
};

// Seconds since 1970 UTC of 2001-01-01 00:00:00 UTC, the epoch of Apple's timestamps.
inline constexpr int64_t kAppleEpoch = 978307200;

// 2001-01-01 UTC plus secs (fractions kept to the nanosecond); the zero time for a value that is
// not finite or lies beyond the years the calendar functions handle.
BTime appleSecondsToTime(double secs);
// A value stored by the phone's databases: seconds, milliseconds or nanoseconds since 2001,
// told apart by magnitude; 0 is no time.
BTime appleTimestampToTime(double v);
BTime appleTimestampToTime(int64_t v);

// strftime of the time in the computer's local time zone; "" for the zero time.
std::string formatLocal(const BTime& t, const char* fmt);
// "2024-05-01 10:20:30.5 +0000 UTC": the text form of a date given in UTC.
std::string formatUTCDefault(const BTime& t);

// RFC 3339 (with or without fractional seconds, zone "Z" or ±hh:mm); false when it does not fit.
bool parseRFC3339(std::string_view s, BTime& t);
// "2024-05-01 10:20:30", read as UTC.
bool parseSpaceDateTime(std::string_view s, BTime& t);

}  // namespace kv
