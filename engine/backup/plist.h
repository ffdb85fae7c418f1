// Property lists, binary ("bplist0…") and XML, read into a tree of plain values. Written for
// damaged or hostile input: counts and offsets are bounded, nesting is limited (so reference
// cycles end), and truncated objects become empty values wherever the rest can still be used.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "engine/backup/btime.h"
#include "engine/base/errors.h"

namespace kv {

struct PlistUID {
  uint64_t v = 0;
  bool operator==(const PlistUID&) const = default;
};

struct PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::map<std::string, PlistValue>;

struct PlistValue {
  std::variant<std::monostate, bool, int64_t, double, BTime, std::vector<uint8_t>, std::string, PlistUID, PlistArray,
               PlistDict>
      v;
};

// The root value. Inside a container an error comes back with the part read so far.
engErr ParsePlist(const std::vector<uint8_t>& bytes, PlistValue& out);

// The text of d[key]: a string as it is, an integer in decimal, a date in its text form; ""
// otherwise (no dictionary, no such key, another kind).
std::string PlistString(const PlistValue* d, const std::string& key);
// The time of d[key]: a date, or a string in one of the usual date forms; the zero time otherwise.
BTime PlistTime(const PlistValue* d, const std::string& key);

}  // namespace kv
