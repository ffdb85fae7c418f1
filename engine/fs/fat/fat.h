// FAT12/16/32 and exFAT volume readers.
#pragma once
#include <cstdint>
#include <string>

#include "engine/base/errors.h"
#include "engine/session/session.h"

namespace kv {

engErr ScanFAT(Session& s, int64_t base, const std::string& root);
engErr ScanExFAT(Session& s, int64_t base, const std::string& root);

}  // namespace kv
