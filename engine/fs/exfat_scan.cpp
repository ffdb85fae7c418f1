// Placeholder until the exFAT reader lands: finds nothing and reports no error.
#include "engine/fs/fat.h"

namespace kv {

engErr ScanExFAT(Session&, int64_t, const std::string&) { return {}; }

}  // namespace kv
