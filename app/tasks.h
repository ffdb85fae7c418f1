// The task layer: the one open source and scan session, and the three long tasks (scan, save
// of found files, disk image) run one at a time on a background worker while callers poll
// progress. The page's bound functions and the command line both drive scans, saves and
// images through it, so the one-task rule, the destination guards and the error texts are the
// same for both.
//
// Invariants: at most one task runs; a start while one runs is refused with "다른 작업이 진행
// 중입니다". The task record, the save result and the image totals are read and written under
// the task lock only; the stop flag and the bytes-copied counter are atomic. No lock is held
// while media are read (the engine's own locks guard the session). A fault thrown inside a
// worker becomes the task's error text instead of ending the program. Every method may be
// called from any thread.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/devices.h"
#include "app/eta.h"
#include "engine/results/query.h"
#include "engine/results/save.h"
#include "engine/session/session.h"

namespace kv {

// The answer of progress: the last task's record and its figures.
struct ProgResp {
  std::string Kind;  // "scan", "save", "image" or "" before the first task
  bool Running = false;
  std::string Err;
  double Elapsed = 0;
  std::optional<Progress> Scan;
  std::optional<SaveResult> Save;
  int64_t ImgDone = 0, ImgTot = 0;
  double Speed = 0;
  int64_t Bad = 0;
  int64_t Eta = -1;  // seconds left of byte-counted work, -1 while unknown
};

struct DestCheck {
  bool SameVol = false, SameDisk = false, Blocked = false;
  int64_t Free = -1;  // bytes free for the user at the path, -1 when unknown
};

struct LoadedSession {
  bool Offline = false;
  std::string SavedAt, SrcName, ScopeDir, ScopeLabel;
  Summary Sum;
};

struct SourceFacts {
  std::string Name;
  int64_t Size = 0;
  int Sector = 512;
  source Src;
  std::string ScopeDir, ScopeLabel;
  bool Offline = false;
};

// A scan-session path ends in ".kv2scan" (any case); other paths get it appended.
std::string sessionPath(const std::string& p);
// The medium fingerprint a scan-session file records for the session's source ("" without one).
std::string sessionFingerprint(Session& s, int64_t base);

class Tasks {
 public:
  Tasks();
  ~Tasks();  // stops a running task and waits for its worker
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Called on the worker's thread each time a task ends (after its record says so).
  void onTaskDone(std::function<void()> f);
  // Called whenever the source is closed (caches of its files are emptied there).
  void onSourceClosed(std::function<void()> f);

  bool busy();
  void closeSource();

  // Opens the source, fills the options the page does not set (whole disk, range, verify cap)
  // and starts the scan.
  engErr startScan(const source& src, ScanOpts o);
  // Starts a scan of an already opened source with options as given. wholeDisk: the source is
  // a whole disk, so every volume of it blocks a save.
  engErr startScanOpened(opened op, const source& src, bool wholeDisk, const ScanOpts& o);
  bool pauseScan(bool on);
  void stopTask();
  ProgResp progress();

  bool destBlocked(const std::string& path);
  DestCheck checkDest(const std::string& path);
  // The first mounted volume a save may go to, "" when there is none.
  std::string firstOtherDrive();

  // Saves the session's selection into a new "복구_<time>" folder inside dest.
  engErr startSave(const std::string& dest, const SaveOpts& o);
  // Saves these files of the current session straight into target (the command line's --out).
  engErr startSaveFiles(std::vector<FilePtr> files, const std::string& target, const SaveOpts& o);

  engErr startImage(const source& src, const std::string& path);
  engErr startImageOpened(opened op, const std::string& path);

  engErr saveSnapshot(const std::string& path);
  engErr loadSnapshot(const std::string& path, LoadedSession& out);
  // Makes s the current session over op (op.D may be null: offline), as loading a session does.
  void adopt(std::shared_ptr<Session> s, opened op, const source& src, bool wholeDisk, const std::string& name);

  // False when neither a session nor a source exists.
  bool srcInfo(SourceFacts& out);
  // Writes the result list; an empty path means the user's Documents folder (else home).
  engErr exportList(const std::string& path, std::string& written);

  // Blocks until the running task (if any) has ended and its worker has finished.
  void wait();

  std::shared_ptr<Session> session();
  std::shared_ptr<Disk> sourceDisk();
  std::string scopeDir();
  SaveResult saveResult();

  static constexpr int kVerifyMax = 50'000;
  static constexpr int kVerifyMaxRotating = 8'000;

 private:
  using Clock = std::chrono::steady_clock;
  void closeSourceLocked();
  bool destBlockedFor(const opened& op, bool wholeDisk, const std::string& path);
  void begin(const std::string& kind);  // caller holds mu_
  void finish(const std::string& err);
  void launch(std::function<void()> body, const char* faultText);

  std::recursive_mutex startMu_;  // one start, load or close at a time
  std::mutex mu_;                 // the task lock: everything below
  std::string kind_;
  bool running_ = false;
  std::string err_;
  Clock::time_point start_{}, end_{};
  std::atomic<bool> stop_{false};

  opened op_;
  source src_;
  bool wholeDisk_ = false;
  std::shared_ptr<Session> session_;
  std::string dispName_, storedFp_;
  int64_t storedSize_ = 0;

  std::optional<SaveResult> save_;
  int64_t saveTotal_ = 0;
  std::atomic<int64_t> imgDone_{0};
  int64_t imgTot_ = 0;
  std::string imgPath_;
  std::shared_ptr<Disk> imgDisk_;
  double imgSpeed_ = 0;
  int64_t imgBad_ = 0;
  EtaMeter eta_;

  std::function<void()> onDone_, onClosed_;
  std::mutex workerMu_;
  std::thread worker_;
};

}  // namespace kv
