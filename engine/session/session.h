// One scan of one source: the disk it reads, every file found on it, the partitions seen,
// the log, volume facts, the selection and the live progress figures. Readers and carvers
// write through the ScanSink it implements (sink.h), which takes the locks below itself;
// browsers, savers and the shell read concurrently under the same locks. The scan that fills
// it lives above, in engine/scan (runScan); this layer knows no file system.
// Lock order: mu before progMu, mu before qcMu; nothing takes mu while holding progMu.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/io/disk.h"
#include "engine/base/errors.h"
#include "engine/session/part.h"
#include "engine/session/fields.h"
#include "engine/session/records.h"
#include "engine/session/sink.h"
#include "engine/session/tables.h"
#include "engine/i18n/i18n.h"

namespace kv {

struct RecentFile {
  int32_t ID = 0;
  std::string Name, Dir;
  int64_t Size = 0;
  uint8_t Cat = 0;
  std::string Ext;
  uint8_t Src = 0;
};

struct Progress {
  bool Stopped = false;
  std::string Phase;
  bool Paused = false;
  int64_t Done = 0;
  int64_t Total = 0;
  double Speed = 0;
  int Found = 0;
  int DelFound = 0;
  int64_t Bad = 0;
  std::array<int, kCats> ByCat{};
  std::array<int, kCats> DelByCat{};
  std::vector<RecentFile> RecentDel;
  double Elapsed = 0;
  bool Bytes = false;
};

struct ScanOpts {
  bool Deep = false;
  std::array<bool, kCats> Cats{};
  bool Physical = false;
  int64_t Base = 0;
  int64_t Size = 0;
  bool FreeOnly = false;
  bool SkipLive = false;
  int VerifyMax = 0;
};

constexpr size_t kMaxRecent = 100;

struct DirTree;
struct TreeItem;
struct TypeGroup;
struct Query;
struct Page;
struct LiveDelPage;
struct Summary;

class Session : public ScanSink {
 public:
  explicit Session(std::shared_ptr<Disk> d);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- adding files and progress ---
  void add(FilePtr e) override;
  void recordDeleted(const FileEntry& e);
  // Counts a file put into Files directly (a loaded session), as add() would have.
  void countAdded(const FileEntry& e);
  // Takes files just removed from Files out of the counts; the recently-deleted list is
  // refilled from the newest deleted files left (caller holds mu).
  void uncountRemovedLocked(const std::vector<FilePtr>& removed);
  // Counts every file again from scratch (caller holds mu).
  void recountProgLocked();
  template <class... A>
  void logf(std::string_view fmt, const A&... a) {
    logLine(Sprintf(fmt, a...));
  }
  void logLine(const std::string& msg) override;
  void setPhase(const std::string& name, int64_t total) override;
  void setDone(int64_t n) override;
  void setBytes(bool b) override;
  // Sets VolInfo[key] under mu.
  void setVolFact(const std::string& key, const std::string& value) override;
  Progress Prog();

  // --- pause and stop ---
  void SetPaused(bool on);
  bool waitIfPaused() override;
  bool stopRequested() const override { return Stop.load(); }
  void RequestStop();
  bool IsOffline() const { return offline || !D; }

  // --- folder aliases ---
  void addDirAlias(const std::string& path, const std::string& alias);
  void registerDesktopIni(const FileEntry& e);

  // --- after a scan (the scan itself is engine/scan/scan_driver.h) ---
  // Builds the folder trees (force: even when nothing changed).
  void ensureTree(bool force);
  // Marks the query cache stale; callers that change Q, Note or the file list call it.
  void markQueryStale();

  // --- folder and type trees (engine/results/tree.h) ---
  void buildTree() { ensureTree(true); }
  // The direct subfolders of path, sorted for display; empty for an unknown path.
  std::vector<TreeItem> Tree(const std::string& path, bool deletedOnly);
  // Six groups, categories 1..5 then 0, with their extensions.
  std::vector<TypeGroup> TypeTree(bool deletedOnly);

  // --- result queries and selection (engine/results/query.h) ---
  Page Query(const kv::Query& q);
  // The same result as whole entries (the Offset/Limit window of it), for listings that need
  // more than a Row holds.
  std::vector<FilePtr> QueryFiles(const kv::Query& q);
  // Deleted files newest first, filtered by search text and category (cat < 0: all).
  LiveDelPage LiveDeleted(const std::string& search, int cat, int limit);
  // Each returns the whole selection's file count and byte total.
  std::pair<int64_t, int64_t> Select(const std::vector<int32_t>& ids, bool on);
  std::pair<int64_t, int64_t> SelectQuery(bool on, const kv::Query& q);
  std::pair<int64_t, int64_t> SelCounts();
  void ClearSel();
  // Selected files by ID ascending.
  std::vector<FilePtr> Selected();
  // The file with this ID, or null.
  FilePtr File(int32_t id);
  kv::Summary Summary();

  // --- fields ---
  std::array<bool, kCats> scanCats{};
  std::shared_ptr<Disk> D;
  mutable std::shared_mutex mu;
  std::vector<FilePtr> Files;
  std::vector<FilePtr> byID;
  bool hasByID = false;
  std::map<int32_t, std::array<uint8_t, 32>> previewHash;
  std::vector<Part> Parts;
  std::atomic<bool> Stop{false};
  std::atomic<bool> Pause{false};
  std::mutex pauseMu;
  std::condition_variable pauseCond;
  std::vector<std::string> Log;
  std::map<std::string, std::string> VolInfo;
  std::map<int32_t, bool> sel;
  bool offline = false;
  std::map<std::string, std::vector<std::string>> dirAlias;
  bool skipLive = false;
  // Start offset and size of each live file that add() dropped because of skipLive (guarded
  // by mu).
  std::vector<std::pair<int64_t, int64_t>> droppedLive;
  int verifyMax = 0;
  std::mutex qcMu;
  bool qcOK = false;
  // Folder trees, published whole (guarded by mu).
  std::shared_ptr<const DirTree> tree, treeDel;
  size_t treeBuiltN = 0;
  std::chrono::steady_clock::time_point lastTreeAt{};
  // The query cache (guarded by qcMu): one sorted result and the query and file count it is for.
  std::shared_ptr<const kv::Query> qcKey;
  std::shared_ptr<const std::vector<FilePtr>> qcList;
  size_t qcN = 0;
  int64_t qcSize = 0;  // total bytes of qcList
  // The selection's file count and bytes, kept up to date by the selection calls so that a
  // page need not walk a selection of millions; trusted only while the sizes of sel, Files and
  // byID are those they were counted at. Written under mu held exclusively, or under mu
  // shared together with qcMu.
  int64_t selN = 0, selBytes = 0;
  std::array<size_t, 3> selAt{SIZE_MAX, 0, 0};

 private:
  std::mutex progMu;
  // The newest deleted files as a ring: slot k % kMaxRecent holds the k-th one counted, so a
  // slot's strings are overwritten in place rather than allocated for every deleted file.
  std::array<RecentFile, kMaxRecent> recentDel;
  size_t recentN = 0;  // deleted files counted into the ring so far
  Progress prog;
  std::chrono::steady_clock::time_point start;
  void countLocked(const FileEntry& e, bool all);
};

std::shared_ptr<Session> NewSession(std::shared_ptr<Disk> d);

// Known-folder aliases from a desktop.ini file's bytes.
std::vector<std::string> parseDesktopIniAliases(Bytes b);
std::string decodeDesktopIniText(Bytes b);

}  // namespace kv
