// Scan-session files (".kv2scan"): a gzip file holding one JSON document with every found file,
// the partitions, volume facts, folder aliases and the log, so a scan can be reopened later —
// online when its source is connected again, offline otherwise (resident files stay readable).
// Files are written as gzip members of at most kSnapshotMember bytes of text; older files are one
// member of any size, and both load.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/session.h"

namespace kv {

// The most text one gzip member of a session file holds, as this build writes them.
inline constexpr size_t kSnapshotMember = size_t(1) << 20;

struct SnapshotSource {
  std::string Kind;  // "vol", "disk" or "image"
  std::string Letter;
  int Disk = 0;
  std::string Path;
  int64_t Off = 0, Size = 0;
  std::string ScopeDir, ScopeLabel, SrcName;
  std::string Fingerprint;  // MediumFingerprint of the source; "" in files from older builds
};

struct ScanSnapshot {
  std::string Magic;
  int Version = 0;
  std::string SavedAt;
  SnapshotSource Source;
  std::vector<FilePtr> Files;  // null entries of the file are left out
  std::vector<Part> Parts;
  std::map<std::string, std::string> VolInfo;
  std::map<std::string, std::vector<std::string>> DirAlias;
  std::vector<std::string> Log;
};

engErr ExportSnapshot(Session* s, const std::string& path, const SnapshotSource& src);
engErr ImportSnapshot(const std::string& path, ScanSnapshot& out);
std::shared_ptr<Session> NewSessionFromSnapshot(std::shared_ptr<Disk> d, ScanSnapshot& snap);

// RFC 3339 local time with seconds and zone offset ("Z" for UTC).
std::string rfc3339Now();

}  // namespace kv
