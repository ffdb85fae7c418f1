// Scan-session files (".kv2scan"): a gzip stream holding one JSON document with every found file,
// the partitions, volume facts, folder aliases and the log, so a scan can be reopened later —
// online when its source is connected again, offline otherwise (resident files stay readable).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/session.h"

namespace kv {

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
