// The scan driver: one whole scan of a session's disk (whole disk or single volume), the
// per-volume dispatch through the reader table (engine/fs/reader.h), the deep scan's carving
// and lost partitions, and the verify pass. This is the only module that knows the volume
// system, the readers and the carver together; each of them sees the session only as a
// ScanSink.
//
// Invariants: everything here runs on the scanning thread and returns when the scan ends or is
// stopped (RequestStop; pause blocks inside). Session fields are written under the session's
// own lock; no lock is held while a reader or the carver runs. Cost: the readers' metadata
// passes, plus a sweep of the whole range for a deep scan, plus a 16-byte read per verified file
// (at most VerifyMax, default 50,000).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/fs/reader.h"
#include "engine/session/session.h"

namespace kv {

// Scans s's disk as o asks, filling s; the folder trees are built when it returns, however it
// returns. The error is the first volume's that failed (a whole-disk scan goes on past it).
// s.D must be set.
engErr runScan(Session& s, ScanOpts o);
// Scans one volume of s's disk with the reader for fs, its files listed under root. Logs and
// returns a failure; a file system with no reader is logged and left to the deep scan.
VolScan scanVol(Session& s, int64_t base, int64_t size, const std::string& fs, const std::string& root);
// Marks deleted files whose first bytes no longer look like their type as overwritten.
void verifyFound(Session& s);
// Root folder name of partition p in a whole-disk scan ("\파티션N label (FS)"), in Korean.
std::string partRootName(const Part& p);

}  // namespace kv
