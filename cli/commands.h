// The subcommands of kirovel2, each registered on the one CLI11 app.
#pragma once
#include <nlohmann/json.hpp>

#include "cli/common.h"

namespace kv::cli {

// Options shared by every command that runs a scan (scan, recover, …).
struct ScanCLI {
  std::string source;
  bool deep = false, freeOnly = false, deletedOnly = false;
  std::vector<std::string> cats;
  int64_t offset = 0, size = 0;
  bool json = false, csv = false;
  CommonOpts common;
};
void addScanOptions(CLI::App* sub, ScanCLI& o);
// Opens the source and fills the scan options; a non-zero exit status on failure.
int prepareScan(const ScanCLI& o, ScanOpts& so, std::shared_ptr<Session>& s);
engErr runScan(Session& s, const ScanOpts& so, bool quiet);
nlohmann::ordered_json rowJSON(const FileEntry& f);

void addScanCommand(CLI::App& app);
void addRecoverCommand(CLI::App& app);

}  // namespace kv::cli
