// Placeholder until the NTFS reader lands: finds nothing and reports no error.
#include "engine/fs/ntfs.h"

namespace kv {

NTFSScan ScanNTFS(Session&, int64_t, int64_t, const std::string&) { return {}; }

}  // namespace kv
