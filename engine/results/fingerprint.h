// The fingerprint of a medium a scan session was made from, so that reopening the session on
// another card of the same model and size is noticed: the table sector, the GPT header and the
// first sector of the volume and of each partition (boot sectors, which hold the volume serial
// numbers) are hashed. Cost: a few sector reads. Unreadable sectors hash as what was read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/io/disk.h"
#include "engine/session/part.h"

namespace kv {

// Hex SHA-256 of the identifying sectors; base is the volume's offset when a range was scanned.
std::string MediumFingerprint(Disk& d, const std::vector<Part>& parts, int64_t base);

}  // namespace kv
