// Placeholder until the FAT reader lands: finds nothing and reports no error.
#include "engine/fs/fat.h"

namespace kv {

engErr ScanFAT(Session&, int64_t, const std::string&) { return {}; }

}  // namespace kv
