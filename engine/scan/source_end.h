// A source shorter than its volumes (an image cut short, a card read only in part): the volume
// says so in the log, and files whose data lies past the source's end are graded as such, since
// the readers find them through metadata that is still there while their bytes are not.
#pragma once
#include <cstdint>
#include <string>

#include "engine/session/session.h"

namespace kv {

// Logs when the volume at base claims (by its boot sector) more bytes than the source holds.
void noteCutVolume(Session& s, int64_t base, const std::string& fs);
// Grades every file whose data runs past the end of the source: poor, with a note saying
// whether none or only part of it can be read. Resident files are left alone.
void gradePastEnd(Session& s);
// Drops the files whose data starts at or after end: a scan limited to a range (--size) lists
// only what lies in it, though the volume's metadata may point further.
void dropPastRange(Session& s, int64_t end);

}  // namespace kv
