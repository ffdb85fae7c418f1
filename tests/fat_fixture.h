// Helpers for the FAT and exFAT suites: building the tool-made images once per build folder
// and reading a found file's bytes back through its runs.
#pragma once
#include <filesystem>
#include <string>

#include "engine/session/session.h"
#include "engine/base/sha256.h"
#include "test_util.h"

namespace kvtest {

// Runs a fixture script into OUTDIR unless OUTDIR already holds its output made by this very
// script text. Suites running in parallel share the folder, so the check and the build happen
// under one lock. Returns the script's exit status (0 built or cached, 77 cannot run here).
inline int buildFixture(const std::string& script, const std::string& args, const std::string& outDir,
                        const std::string& product, std::string* log) {
  std::filesystem::create_directories(outDir);
  std::string path = std::string(KV_SOURCE_DIR) + "/tests/fixtures/" + script;
  std::string stamp = outDir + "/" + product + ".stamp";
  std::string inner = "cmp -s '" + path + "' '" + stamp + "' && [ -e '" + outDir + "/" + product + "' ] || { bash '" +
                      path + "' " + args + " && cp '" + path + "' '" + stamp + "'; }";
  std::string q;
  for (char c : inner) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return sh("flock '" + outDir + "/.lock' sh -c '" + q + "' 2>&1", log);
}

// SHA-256 (lower-case hex) of the first Size bytes of a found file, read through its runs.
inline std::string runsSha(kv::Disk& d, const kv::FileEntry& f) {
  kv::Sha256 h;
  int64_t left = f.Size;
  for (auto& r : f.Runs) {
    if (left <= 0) break;
    int64_t n = std::min(left, r.Len);
    std::vector<uint8_t> b(size_t(n), 0);
    if (r.Off >= 0) d.ReadAt(b.data(), n, r.Off);
    h.Update(b);
    left -= n;
  }
  if (left > 0) return "short by " + std::to_string(left);
  auto dg = h.Final();
  return hex(dg);
}

inline std::string fullPath(const kv::FileEntry& f) { return f.Dir + "\\" + f.Name; }

}  // namespace kvtest
