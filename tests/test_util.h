// Helpers shared by the test suites: in-memory readers (with sectors that fail on demand),
// running real tools, scratch folders under the build tree.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "engine/io/disk.h"
#include "engine/session/session.h"

namespace kvtest {

// A RawReader over bytes in memory. Reads that touch a sector listed in `bad` fail the way a
// device does: they return what came before the first bad sector and an error.
class MemReader : public kv::RawReader {
 public:
  explicit MemReader(std::vector<uint8_t> data, int sector = 512) : data_(std::move(data)), sector_(sector) {}
  kv::IOResult ReadAt(std::span<uint8_t> buf, int64_t off) override;
  std::set<int64_t> bad;  // sector numbers that cannot be read
  bool failAll = false;
  int64_t calls() const { return calls_; }
  std::vector<uint8_t>& data() { return data_; }

 private:
  std::vector<uint8_t> data_;
  int sector_;
  std::mutex mu_;
  int64_t calls_ = 0;
};

std::shared_ptr<kv::Disk> memDisk(std::vector<uint8_t> data, std::shared_ptr<MemReader>* keep = nullptr);

// An image file opened the way the program opens a source; null when it cannot be opened.
std::shared_ptr<kv::Disk> openImageDisk(const std::string& path);
// The bytes of a found file, read the way a save reads them: through its runs, cut at Size.
std::vector<uint8_t> entryBytes(kv::Disk& d, const kv::FileEntry& f);

// Runs a shell command; returns its exit status and (optionally) its stdout.
int sh(const std::string& cmd, std::string* out = nullptr);
// Whether a program is on PATH.
bool have(const std::string& prog);
// A fresh folder for a save that must not land on the build tree's file system (which holds the
// images, and the save refuses the source's own): /dev/shm/kv-<name>-<pid>, or "" when /dev/shm
// is the same file system or missing.
std::string otherFsDir(const std::string& name);
// A fresh, empty folder for one test under the build tree.
std::string scratchDir(const std::string& name);
// Extracts one DFTT image zip into the build tree once and returns the folder.
std::string dfttDir(const std::string& name);
std::string sharedTestdata();
std::vector<uint8_t> readFile(const std::string& path);
// Runs tests/fixtures/<script> OUTDIR once per content of the script (cached in the build
// tree) and returns OUTDIR, or "" when the script failed (its output is printed).
std::string buildFixture(const std::string& script);

// The lines of a file split at every `sep` (no quoting: the fixtures' manifests are
// tab-separated, and the lists the tests read back hold no quoted separators), a trailing empty
// field included, each padded with empty fields to at least `columns`.
std::vector<std::vector<std::string>> readSplit(const std::string& path, char sep, size_t columns = 0);

// One line of a tool-made volume's manifest: state ("live"/"deleted"), how its clusters were
// reused afterwards, size, SHA-256 and path.
struct ManEntry {
  std::string state, reuse;
  int64_t size = 0;
  std::string sha, path;  // path with backslashes, as the scan's Dir + "\" + Name
};
// The manifest by path (tab-separated: state, reuse, size, sha, path with slashes).
std::map<std::string, ManEntry> readManifest(const std::string& path);

// One line of make_ntfs.sh's manifest.tsv: path (with backslashes), size, SHA-256, state
// (live, deleted, gone), how much was overwritten and its tags.
struct NtfsManLine {
  std::string path, sha, state, overwritten, tags;
  int64_t size = 0;
};
std::vector<NtfsManLine> readNtfsManifest(const std::string& dir);

// Matches a scan's files against a manifest: every found file is listed once and is on the
// volume (under path(f)), every manifest entry was found with its size, its deleted state and a
// modification time, and check(f, entry) then tests what depends on the entry. found receives
// the files by path. Stops at the first missing entry (a fatal failure).
void matchManifest(const kv::Session& s, const std::map<std::string, ManEntry>& man,
                   const std::function<std::string(const kv::FileEntry&)>& path,
                   const std::function<void(const kv::FileEntry&, const ManEntry&)>& check,
                   std::map<std::string, kv::FilePtr>& found);

// Lower-case hex of bytes; the digest of bytes with a libcrypto algorithm (EVP_sha256(),
// EVP_md5(), …) in lower-case hex; the SHA-256 of a file's contents in lower-case hex.
std::string hex(std::span<const uint8_t> b);
std::string digest(const EVP_MD* md, std::span<const uint8_t> b);
std::string fileSha(const std::string& path);

// Appends an ISO media box: its size (payload + 8, or `declared` when given), type and a payload
// of 0x11 bytes.
void box(std::vector<uint8_t>& v, const char* type, uint32_t payload, int64_t declared = -1);

struct CLIResult {
  int status = -1;
  std::string out, err;
};
CLIResult runCLI(const std::string& args);

}  // namespace kvtest
