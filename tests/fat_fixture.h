// Helpers for the FAT and exFAT suites: building the tool-made images once per build folder,
// reading their manifests, and reading a found file's bytes back through its runs.
#pragma once
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "engine/session/session.h"
#include "engine/base/sha256.h"
#include "test_util.h"

namespace kvtest {

struct ManEntry {
  std::string state, reuse;
  int64_t size = 0;
  std::string sha, path;  // path with backslashes, as the scan's Dir + "\" + Name
};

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

inline std::map<std::string, ManEntry> readManifest(const std::string& path) {
  std::map<std::string, ManEntry> m;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream ss(line);
    ManEntry e;
    std::string size;
    std::getline(ss, e.state, '\t');
    std::getline(ss, e.reuse, '\t');
    std::getline(ss, size, '\t');
    std::getline(ss, e.sha, '\t');
    std::getline(ss, e.path);
    if (e.path.empty()) continue;
    e.size = std::stoll(size);
    for (char& c : e.path)
      if (c == '/') c = '\\';
    m[e.path] = e;
  }
  return m;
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
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (uint8_t c : dg) s += hex[c >> 4], s += hex[c & 15];
  return s;
}

inline std::string fullPath(const kv::FileEntry& f) { return f.Dir + "\\" + f.Name; }

}  // namespace kvtest
