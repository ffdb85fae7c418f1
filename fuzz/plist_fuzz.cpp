// The property-list reader over any bytes, binary and XML, and the two lookups the backup
// discovery makes on its answer.
#include <vector>

#include "engine/backup/plist.h"
#include "fuzz/fuzz.h"

KV_FUZZ_TARGET(plist) {
  kv::PlistValue v;
  kv::ParsePlist(std::vector<uint8_t>(data, data + size), v);
  kv::PlistString(&v, "Device Name");
  kv::PlistTime(&v, "Last Backup Date");
}
