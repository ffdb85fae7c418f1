// The subcommands of kirovel2, each registered on the one CLI11 app.
#pragma once
#include "app/devices.h"
#include "app/tasks.h"
#include "cli/common.h"
#include "engine/results/query.h"
#include "engine/results/snapshot.h"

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
// A source opened for a scan, with the options filled and the description the task layer keeps
// (and a scan-session file records).
struct PreparedScan {
  opened op;
  bool wholeDisk = false;  // a whole-disk device, read through its partition table
  source src;
  ScanOpts so;
};
// Opens the source and fills the scan options; a non-zero exit status on failure. SOURCE may be
// an image file (raw or fixed VHD), a block device, or the mount point of a mounted volume
// (read through its block device).
int prepareScan(const ScanCLI& o, PreparedScan& p);
// Opens SOURCE the way prepareScan does (errors are printed); wholeDisk tells whether it is a
// whole-disk device, src receives its description (and op.DevPath what was opened).
int openScanSource(const std::string& path, opened& op, bool& wholeDisk, source& src);
// Runs the scan as the task layer's task, with the progress line; Ctrl-C stops it. The error
// is the scan's (its text as the task ended with it).
engErr runScan(Tasks& t, PreparedScan p, bool quiet);

// Filters and order of a found-file listing (--cat, --ext, --dir, --sub, --search, --min-q,
// --sort, --desc), shared by the commands that list or save found files.
struct QueryCLI {
  std::string cat;     // category key (photos, …) or number 0..5; "" = all
  std::string ext;
  std::string dir;     // folder; '/' may stand for '\'
  bool hasDir = false; // without --dir every folder is listed
  bool sub = false;
  bool deleted = false;  // --deleted: deleted files only
  std::string search;
  int minQ = 0;
  std::string sort;
  bool desc = false;
};
// Invalid --cat, --sort or --min-q values fail the parse (exit status 2).
void addQueryOptions(CLI::App* sub, QueryCLI& o);
// The query of the options, asking for every row (limit 2^30).
Query toQuery(const QueryCLI& o);
// Category number of a key (photos, documents, videos, music, archives, other) or of a digit
// 0..5; -1 when it is neither.
int catOfKey(const std::string& key);

enum class ListMode { None, JSON, CSV, Lines };
// Prints the session's files matching the query on stdout in the chosen form.
void printFiles(Session& s, const QueryCLI& q, ListMode mode);
// Whether disk d is the medium the session was scanned from (by its fingerprint; by size alone,
// with a warning, for session files without one). A mismatch is reported on stderr.
bool sameMedium(Disk& d, const ScanSnapshot& snap, const std::string& path);
// Whether the scan was stopped (Ctrl-C or a stop request); if so the session's log says so, so
// that its summary and a session saved from it show a partial result.
bool noteIfStopped(Session& s);
// A quick scan that read no file system (the disk's partitions hold none a reader knows): the
// summary then suggests --deep.
bool quickFoundNoFS(Session& s, const ScanOpts& so);
// The save folder exists or can be made, is a folder and takes a new file; else the real reason
// is printed and the exit status returned.
int checkOutDir(const std::string& out);

void addScanCommand(CLI::App& app);
void addDevicesCommand(CLI::App& app);
void addImageCommand(CLI::App& app);
void addSessionCommand(CLI::App& app);
void addRecoverCommand(CLI::App& app);
void addUICommand(CLI::App& app);
void addRepairCommand(CLI::App& app);
void addBackupCommand(CLI::App& app);
void addSQLiteCommand(CLI::App& app);

}  // namespace kv::cli
