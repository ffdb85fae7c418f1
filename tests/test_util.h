// Helpers shared by the test suites: in-memory readers (with sectors that fail on demand),
// running real tools, scratch folders under the build tree.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/io/disk.h"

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

// Runs a shell command; returns its exit status and (optionally) its stdout.
int sh(const std::string& cmd, std::string* out = nullptr);
// Whether a program is on PATH.
bool have(const std::string& prog);
// A fresh, empty folder for one test under the build tree.
std::string scratchDir(const std::string& name);
// Extracts one DFTT image zip into the build tree once and returns the folder.
std::string dfttDir(const std::string& name);
std::string sharedTestdata();
std::vector<uint8_t> readFile(const std::string& path);
// Runs tests/fixtures/<script> OUTDIR once per content of the script (cached in the build
// tree) and returns OUTDIR, or "" when the script failed (its output is printed).
std::string buildFixture(const std::string& script);

struct CLIResult {
  int status = -1;
  std::string out, err;
};
CLIResult runCLI(const std::string& args);

}  // namespace kvtest
