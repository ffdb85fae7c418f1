/*
 * Runs the application's single background task (a scan, a save of selected found files, or a disk
 * image copy) and holds the open source and scan session those tasks share. Each start takes the
 * recursive start lock, refuses while a task runs, records the task under the task lock through
 * begin, and then hands a body to launch. launch joins any previous worker and runs the body on a
 * new thread whose end or fault goes through finish. progress reads that record and the live
 * counters under the task lock and feeds byte counts to the ETA meter. Loading a session file
 * reopens its medium only when the size and fingerprint agree; otherwise the session is adopted
 * offline.
 */
#include "app/tasks.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <shared_mutex>

#include "engine/base/paths.h"
#include "engine/base/port.h"
#include "engine/base/textcase.h"
#include "engine/i18n/i18n.h"
#include "engine/io/image_copy.h"
#include "engine/results/fingerprint.h"
#include "engine/results/result_list.h"
#include "engine/results/snapshot.h"
#include "engine/scan/scan_driver.h"
#include "platform/platform.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// The refusal text shared by every start that finds a task running, passed through L for the
// interface language.
const char* kBusy = "다른 작업이 진행 중입니다";

std::string localStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localTm(t, tm);
  char buf[32];
  // Eight date digits, an underscore and six time digits of local time; startSave uses this stamp
  // to name the save folder.
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

// Free bytes for an unprivileged user on the file system holding path (or its nearest existing
// parent: the folder may not exist yet).
int64_t freeBytesAt(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(u8path(path), ec);
  // -1 means unknown to callers, as in DestCheck::Free.
  if (ec) return -1;
  while (!p.empty() && !fs::exists(p, ec) && p != p.parent_path()) p = p.parent_path();
  // p is now the nearest existing ancestor, or the root (whose parent is itself) when none exists.
  return kv::freeBytes(u8str(p));
}

bool rotatingDisk(int num) {
  if (num < 0) return false;
  auto disks = platform::ListDisks();
  int at = diskIndex(disks, num);
  // False for a negative number, for a disk missing from the list, or for a rotational value other
  // than 1.
  return at >= 0 && disks[size_t(at)].rotational == 1;
}

}  // namespace

std::string sessionPath(const std::string& p) {
  // The test runs on a lowercased copy, so "X.KV2SCAN" is kept as is while "x.kv" becomes
  // "x.kv.kv2scan".
  if (asciiLower(p).ends_with(".kv2scan")) return p;
  return p + ".kv2scan";
}

std::string sessionFingerprint(Session& s, int64_t base) {
  std::vector<Part> parts;
  {
    // Parts is copied under the session's shared lock so that the fingerprint, which reads the
    // medium, runs with no lock held.
    std::shared_lock lk(s.mu);
    parts = s.Parts;
  }
  // A session without a disk (offline) yields an empty fingerprint.
  return s.D ? MediumFingerprint(*s.D, parts, base) : std::string();
}

Tasks::Tasks() = default;

Tasks::~Tasks() {
  // stopTask comes before wait; otherwise joining a worker that is still scanning would block
  // until the scan ended on its own.
  stopTask();
  wait();
}

void Tasks::onTaskDone(std::function<void()> f) {
  std::lock_guard lk(mu_);
  onDone_ = std::move(f);
}

void Tasks::onSourceClosed(std::function<void()> f) {
  std::lock_guard lk(mu_);
  onClosed_ = std::move(f);
}

bool Tasks::busy() {
  std::lock_guard lk(mu_);
  return running_;
}

// The caller holds mu_. This clears the opened source, the session and the stored offline facts.
// Of src_, only the scope pair is cleared, and the task record (kind_, running_, err_) is left as
// it was.
void Tasks::closeSourceLocked() {
  op_ = opened{};
  session_.reset();
  wholeDisk_ = false;
  src_.ScopeDir.clear();
  src_.ScopeLabel.clear();
  dispName_.clear();
  storedFp_.clear();
  storedSize_ = 0;
}

void Tasks::closeSource() {
  // The start lock keeps a close from interleaving with a start. It is recursive because the start
  // methods call closeSource while holding it.
  std::lock_guard start(startMu_);
  std::function<void()> hook;
  {
    std::lock_guard lk(mu_);
    closeSourceLocked();
    // The hook is copied and run after mu_ is released, so it can call back into Tasks without
    // deadlocking on the non-recursive mu_.
    hook = onClosed_;
  }
  if (hook) hook();
}

// The caller holds mu_. Resetting stop_ and the ETA meter keeps a stop left over from the previous
// task from ending this one at once.
void Tasks::begin(const std::string& kind) {
  kind_ = kind;
  running_ = true;
  err_.clear();
  // end_ matters only after finish; while the task runs, progress measures up to now.
  start_ = end_ = Clock::now();
  stop_.store(false);
  eta_.reset();
}

// finish takes mu_ itself, so workers must call it with no lock held. The done hook runs outside
// the lock.
void Tasks::finish(const std::string& err) {
  std::function<void()> hook;
  {
    std::lock_guard lk(mu_);
    running_ = false;
    end_ = Clock::now();
    err_ = err;
    hook = onDone_;
  }
  if (hook) hook();
}

void Tasks::launch(std::function<void()> body, const char* faultText) {
  std::lock_guard lk(workerMu_);
  // The previous worker has finished its task (nothing runs, or the caller would have been
  // refused); it may still be on its way out.
  if (worker_.joinable()) worker_.join();
  // The body must call finish on its normal path; this wrapper calls finish only for a thrown
  // fault.
  worker_ = std::thread([this, body = std::move(body), faultText] {
    // A scan or a save of hours must not be cut short by the machine going to sleep.
    platform::KeepAwake awake;
    try {
      body();
    } catch (const std::exception& e) {
      // faultText is a format containing %v; the fault's message fills it and the result becomes
      // err_.
      finish(Lf(faultText, std::string(e.what())));
    } catch (...) {
      finish(Lf(faultText, std::string("unknown fault")));
    }
  });
}

void Tasks::wait() {
  std::lock_guard lk(workerMu_);
  // This only joins and never stops the task, so callers that should not wait for a task's natural
  // end call stopTask first, as the destructor does.
  if (worker_.joinable()) worker_.join();
}

engErr Tasks::startScan(const source& src, ScanOpts o) {
  std::lock_guard start(startMu_);
  // Every start holds startMu_, so no other start can slip in between this check and begin.
  if (busy()) return engErr(L(kBusy));
  closeSource();
  opened op;
  if (engErr e = openSource(src, op)) return e;
  // One partition chosen on a disk is scanned as that single volume; the disk itself whole,
  // through its partition table.
  o.Physical = src.Kind == "disk" && src.Off == 0;
  if (src.Kind == "disk" && src.Off > 0) {
    o.Base = src.Off;
    o.Size = src.Size;
  } else {
    o.Base = o.Size = 0;
  }
  // Verifying a file costs a seek: on a rotating disk fewer are checked.
  o.VerifyMax = rotatingDisk(op.DiskNum) ? kVerifyMaxRotating : kVerifyMax;
  // wholeDisk is true for any disk source, even when a single partition was chosen, so every
  // volume of that disk still blocks a save.
  return startScanOpened(std::move(op), src, src.Kind == "disk", o);
}

engErr Tasks::startScanOpened(opened op, const source& src, bool wholeDisk, const ScanOpts& o) {
  // Taking the recursive start lock again lets this method be called directly as well as from
  // startScan.
  std::lock_guard start(startMu_);
  if (busy()) return engErr(L(kBusy));
  // A direct caller has not closed yet; when called from startScan, this repeats the close and
  // runs the closed hook a second time.
  closeSource();
  // The worker captures the session, so it stays alive even if the source is closed while the scan
  // runs.
  auto s = NewSession(op.D);
  {
    std::lock_guard lk(mu_);
    op_ = std::move(op);
    src_ = src;
    wholeDisk_ = wholeDisk;
    session_ = s;
    begin("scan");
  }
  launch(
      [this, s, o] {
        engErr e = runScan(*s, o);
        // runScan's error text, or an empty string on success, becomes err_.
        finish(e ? e.Error() : std::string());
      },
      "스캔 중 오류: %v");
  return {};
}

bool Tasks::pauseScan(bool on) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lk(mu_);
    // Returns false when there is no session or no task is running.
    if (!session_ || !running_) return false;
    s = session_;
  }
  s->SetPaused(on);
  // Returns the session's actual pause flag after the request, not the requested value.
  return s->Pause.load();
}

void Tasks::stopTask() {
  // stop_ is read by the save and the image copy, while a scan is stopped through its session.
  // With no session, only the flag is set.
  stop_.store(true);
  if (auto s = session()) s->RequestStop();
}

ProgResp Tasks::progress() {
  std::lock_guard lk(mu_);
  ProgResp r;
  r.Kind = kind_;
  r.Running = running_;
  r.Err = err_;
  auto now = Clock::now();
  // While running, elapsed time runs to now; afterwards it is frozen at end_. For example, a task
  // started 90 s ago that ended 30 s ago reports 60.
  r.Elapsed = std::chrono::duration<double>((running_ ? now : end_) - start_).count();
  if (kind_.empty()) r.Elapsed = 0;
  // Seconds on the steady clock, used as the ETA meter's time axis.
  double t = std::chrono::duration<double>(now.time_since_epoch()).count();
  if (kind_ == "scan" && session_) {
    r.Scan = session_->Prog();
    // An ETA is computed only while the scan runs and once it has counted bytes; otherwise Eta
    // stays -1.
    if (running_ && r.Scan->Bytes) r.Eta = eta_.update("scan " + r.Scan->Phase, r.Scan->Done, r.Scan->Total, r.Scan->Bad, t);
  }
  if (kind_ == "save" && save_) {
    r.Save = save_;
    // The total is the sum of the selected files' sizes set in startSaveFiles. The done count is
    // finished bytes plus the bytes so far of the file in progress.
    if (running_) r.Eta = eta_.update("save", save_->Bytes + save_->CurrentBytes, saveTotal_, 0, t);
  }
  if (kind_ == "image") {
    r.ImgDone = imgDone_.load();
    r.ImgTot = imgTot_;
  }
  // For scans and saves, speed and bad count come from the scanned source's disk.
  if (op_.D) {
    r.Speed = op_.D->Speed();
    r.Bad = op_.D->BadCount();
  }
  // An image copy reads its own opening of the source, not the scanned one.
  if (kind_ == "image") {
    // While copying, the copy's own disk supplies live figures; after it ends, imgDisk_ is reset
    // and the figures stored at the end are reported.
    r.Speed = imgDisk_ ? imgDisk_->Speed() : imgSpeed_;
    r.Bad = imgDisk_ ? imgDisk_->BadCount() : imgBad_;
    if (running_) r.Eta = eta_.update("image", r.ImgDone, r.ImgTot, r.Bad, t);
  }
  return r;
}

bool Tasks::destBlockedFor(const opened& op, bool wholeDisk, const std::string& path) {
  // Without an opened device path there is nothing to conflict with, so nothing is blocked.
  if (!op.D || op.DevPath.empty()) return false;
  return platform::destBlocked(platform::destConflict(op.DevPath, path), wholeDisk);
}

bool Tasks::destBlocked(const std::string& path) {
  opened op;
  bool whole;
  {
    std::lock_guard lk(mu_);
    // op_ and wholeDisk_ are copied under mu_ so that the platform checks run unlocked.
    op = op_;
    whole = wholeDisk_;
  }
  return destBlockedFor(op, whole, path);
}

DestCheck Tasks::checkDest(const std::string& path) {
  opened op;
  bool whole;
  {
    std::lock_guard lk(mu_);
    op = op_;
    whole = wholeDisk_;
  }
  DestCheck c;
  if (op.D && !op.DevPath.empty()) {
    auto dc = platform::destConflict(op.DevPath, path);
    c.SameVol = dc.sameVol;
    c.SameDisk = dc.sameDisk;
    c.Blocked = platform::destBlocked(dc, whole);
  }
  // Free is filled even when no source is open.
  c.Free = freeBytesAt(path);
  return c;
}

std::string Tasks::firstOtherDrive() {
  // Mounts are tried in the order ListMounts returns them; each check takes mu_ again inside
  // destBlocked.
  for (auto& m : platform::ListMounts())
    if (!destBlocked(m.folder)) return m.folder;
  return {};
}

engErr Tasks::startSave(const std::string& dest, const SaveOpts& o) {
  std::lock_guard start(startMu_);
  if (busy()) return engErr(L(kBusy));
  auto s = session();
  if (!s) return engErr(L("스캔 결과가 없습니다"));
  std::vector<FilePtr> files = s->Selected();
  if (files.empty()) return engErr(L("복구할 파일을 선택해 주세요"));
  // An offline session can save only files whose Res is not empty; a single file without it
  // refuses the whole save.
  if (s->IsOffline())
    for (auto& f : files)
      if (f->Res.empty()) return engErr(L("오프라인 스캔 세션입니다. 원본 드라이브 또는 디스크 이미지를 연결해 다시 열어 주세요"));
  if (destBlocked(dest)) return engErr(L("원본 드라이브에는 저장할 수 없습니다. 복구할 데이터를 덮어쓸 수 있습니다"));
  // The save goes into a new subfolder of dest, named from the localized prefix plus localStamp.
  return startSaveFiles(std::move(files), u8str(u8path(dest) / u8path(L("복구_") + localStamp())), o);
}

engErr Tasks::startSaveFiles(std::vector<FilePtr> files, const std::string& target, const SaveOpts& o) {
  // running_ is checked directly instead of through busy, so the check and begin happen under one
  // hold of mu_.
  std::lock_guard start(startMu_);
  std::shared_ptr<Session> s;
  {
    std::lock_guard lk(mu_);
    if (running_) return engErr(L(kBusy));
    if (!session_) return engErr(L("스캔 결과가 없습니다"));
    s = session_;
    // The previous save result becomes an empty record, so progress shows zero until the first
    // callback.
    save_ = SaveResult{};
    saveTotal_ = 0;
    for (auto& f : files) saveTotal_ += f->Size;
    begin("save");
  }
  // A scan stopped earlier leaves the session's stop flag set, which would fail every read.
  s->Stop.store(false);
  launch(
      [this, s, files = std::move(files), target, o] {
        SaveResult res;
        // The callback publishes each interim result under mu_ for progress, and res replaces it
        // once Save returns. finish always gets an empty error here, so only a thrown fault gives
        // a save an error text.
        Save(*s, files, target, o.KeepDirs, o.SetTime, res, stop_, [this](const SaveResult& r) {
          std::lock_guard lk(mu_);
          save_ = r;
        });
        {
          std::lock_guard lk(mu_);
          save_ = res;
        }
        finish({});
      },
      "저장 중 오류: %v");
  return {};
}

engErr Tasks::startImage(const source& src, const std::string& path) {
  std::lock_guard start(startMu_);
  if (busy()) return engErr(L(kBusy));
  opened op;
  if (engErr e = openSource(src, op)) return e;
  return startImageOpened(std::move(op), path);
}

engErr Tasks::startImageOpened(opened op, const std::string& path) {
  std::lock_guard start(startMu_);
  if (busy()) return engErr(L(kBusy));
  std::error_code ec;
  // If absolute fails, the path is empty and so is its parent; the folder is then checked against
  // the source's device.
  std::string folder = u8str(fs::absolute(u8path(path), ec).parent_path());
  auto c = platform::destConflict(op.DevPath, folder);
  // Writing the image over the very file or device it is read from would destroy the source.
  platform::StoreExtent a, b;
  // Overlap counts only when both extents can be taken; otherwise only the volume and disk checks
  // apply.
  bool overlap = platform::FileExtent(op.DevPath, a) && platform::FileExtent(path, b) && a.overlaps(b);
  if (c.sameVol || c.sameDisk || overlap) return engErr(L("원본 드라이브에는 이미지를 저장할 수 없습니다"));
  // d is kept alive by the worker's capture, and by imgDisk_ until the copy ends.
  auto d = op.D;
  {
    std::lock_guard lk(mu_);
    imgDone_.store(0);
    // The total is the whole disk's size. imgDone_ is atomic because CopyImage advances it while
    // progress reads it.
    imgTot_ = d->Size();
    imgPath_ = path;
    imgDisk_ = d;
    begin("image");
  }
  launch(
      [this, d, path] {
        engErr e = CopyImage(*d, path, stop_, imgDone_);
        // The report is written only after a copy that ended without error but met bad sectors.
        if (!e && d->BadCount() > 0) {
          // A report that cannot be written does not fail the copy.
          std::ofstream rep(u8path(path + L(".배드섹터.txt")), std::ios::binary);
          rep << BadSectorReport(*d);
        }
        {
          std::lock_guard lk(mu_);
          // The final figures are stored before imgDisk_ is dropped, so progress keeps reporting
          // them.
          imgSpeed_ = d->Speed();
          imgBad_ = d->BadCount();
          imgDisk_.reset();
        }
        finish(e ? e.Error() : std::string());
      },
      "저장 중 오류: %v");
  return {};
}

engErr Tasks::saveSnapshot(const std::string& path) {
  std::shared_ptr<Session> s;
  SnapshotSource d;
  {
    std::lock_guard lk(mu_);
    if (!session_) return engErr(L("스캔 결과가 없습니다"));
    s = session_;
    d.Kind = src_.Kind;
    d.Letter = src_.Letter;
    d.Disk = src_.Disk;
    d.Path = src_.Path;
    d.Off = src_.Off;
    // Without an open disk, the size recorded at load is used; zero or a negative size is written
    // as 0.
    d.Size = op_.D ? op_.D->Size() : storedSize_;
    if (d.Size < 1) d.Size = 0;
    d.ScopeDir = src_.ScopeDir;
    d.ScopeLabel = src_.ScopeLabel;
    d.SrcName = op_.D ? op_.Name : dispName_;
    d.Fingerprint = storedFp_;
  }
  // An offline session keeps the fingerprint it was loaded with, so it can still be reconnected.
  if (s->D) d.Fingerprint = sessionFingerprint(*s, d.Off);
  // sessionPath adds the .kv2scan ending when it is missing.
  return ExportSnapshot(s.get(), sessionPath(path), d);
}

engErr Tasks::loadSnapshot(const std::string& path, LoadedSession& out) {
  std::lock_guard start(startMu_);
  if (busy()) return engErr(L(kBusy));
  ScanSnapshot snap;
  // The file is read before the current source is closed, so a failed import leaves the current
  // session in place.
  if (engErr e = ImportSnapshot(path, snap)) return e;
  closeSource();
  const SnapshotSource& ss = snap.Source;
  source src;
  src.Kind = ss.Kind;
  src.Letter = ss.Letter;
  src.Disk = ss.Disk;
  src.Path = ss.Path;
  src.Off = ss.Off;
  src.Size = ss.Size;
  src.ScopeDir = ss.ScopeDir;
  src.ScopeLabel = ss.ScopeLabel;
  opened op;
  // Only these three kinds are reopened; any other kind loads offline. A failed open, a size
  // mismatch or a fingerprint mismatch each drop op. A stored size of 0 or an empty fingerprint
  // skips that check, and short-circuiting keeps op.D from being used after a failed open.
  if (src.Kind == "vol" || src.Kind == "disk" || src.Kind == "image") {
    // Another medium may carry that mount point, device or file name now: its size and, where
    // the file records one, its fingerprint must match the scanned one.
    if (openSource(src, op) ||
        (ss.Size > 0 && ss.Size != op.D->Size()) ||
        (!ss.Fingerprint.empty() && MediumFingerprint(*op.D, snap.Parts, ss.Off) != ss.Fingerprint))
      op = opened{};
  }
  // Without a stored name, the session file's own name is used, e.g. "case1.kv2scan".
  std::string name = ss.SrcName.empty() ? u8str(u8path(path).filename()) : ss.SrcName;
  auto s = NewSessionFromSnapshot(op.D, snap);
  // wholeDisk follows the kind alone, as in startScan.
  adopt(s, std::move(op), src, src.Kind == "disk", name);
  {
    std::lock_guard lk(mu_);
    // These are set after adopt, whose close clears them, so an offline session can still report
    // its size and fingerprint.
    storedSize_ = ss.Size;
    storedFp_ = ss.Fingerprint;
  }
  out = LoadedSession{};
  out.Offline = s->IsOffline();
  out.SavedAt = snap.SavedAt;
  out.SrcName = name;
  out.ScopeDir = src.ScopeDir;
  out.ScopeLabel = src.ScopeLabel;
  out.Sum = s->Summary();
  return {};
}

void Tasks::adopt(std::shared_ptr<Session> s, opened op, const source& src, bool wholeDisk, const std::string& name) {
  // The start lock is recursive, so loadSnapshot can call in while holding it. Unlike closeSource,
  // no closed hook runs here.
  std::lock_guard start(startMu_);
  std::lock_guard lk(mu_);
  closeSourceLocked();
  op_ = std::move(op);
  src_ = src;
  wholeDisk_ = wholeDisk;
  session_ = std::move(s);
  dispName_ = name;
  // progress then reports the loaded session as an ended scan.
  kind_ = "scan";
  running_ = false;
  err_.clear();
  // With start_ equal to end_ and running_ false, progress reports an elapsed time of 0.
  start_ = end_ = Clock::now();
}

bool Tasks::srcInfo(SourceFacts& out) {
  std::lock_guard lk(mu_);
  if (!session_ && !op_.D) return false;
  out = SourceFacts{};
  out.Name = op_.D ? op_.Name : dispName_;
  out.Size = op_.D ? op_.D->Size() : storedSize_;
  // A source without an open disk reports 512-byte sectors.
  out.Sector = op_.D ? op_.D->Sector : 512;
  out.Src = src_;
  out.ScopeDir = src_.ScopeDir;
  out.ScopeLabel = src_.ScopeLabel;
  out.Offline = session_ && session_->IsOffline();
  return true;
}

engErr Tasks::exportList(const std::string& path0, std::string& written) {
  auto s = session();
  if (!s) return engErr(L("결과 없음"));
  std::string path = path0;
  if (path.empty()) {
    std::error_code ec;
    std::string dir = platform::UserDir("DOCUMENTS");
    // When the Documents folder is unknown or not a directory, this falls back to $HOME, then to
    // the working directory.
    if (dir.empty() || !fs::is_directory(u8path(dir), ec)) {
      const char* home = std::getenv("HOME");
      dir = home ? home : ".";
    }
    // An earlier export is kept, not replaced.
    path = uniquePath(u8str(u8path(dir) / u8path(L("키로벨2_복구가능목록.csv"))));
  } else if (!asciiLower(path).ends_with(".csv")) {
    // This uses the same case-insensitive ending test as sessionPath: "list" becomes "list.csv",
    // and "LIST.CSV" stays as it is.
    path += ".csv";
  }
  Query q;
  q.Cat = -1;
  q.Sub = true;
  q.Limit = kAllRows;
  std::string body = resultListCSV(s->Query(q).Rows);
  std::ofstream f(u8path(path), std::ios::binary | std::ios::trunc);
  if (f) f.write(body.data(), std::streamsize(body.size()));
  if (f) f.close();
  // A failed open, write or close reports the path with errno's text, or EIO's text when errno is
  // 0; written is then left unchanged.
  if (!f) return engErr(path + ": " + std::strerror(errno ? errno : EIO));
  written = path;
  return {};
}

std::shared_ptr<Session> Tasks::session() {
  std::lock_guard lk(mu_);
  return session_;
}

std::shared_ptr<Disk> Tasks::sourceDisk() {
  std::lock_guard lk(mu_);
  return op_.D;
}

std::string Tasks::scopeDir() {
  std::lock_guard lk(mu_);
  return src_.ScopeDir;
}

SaveResult Tasks::saveResult() {
  std::lock_guard lk(mu_);
  // An empty record is returned before any save.
  return save_ ? *save_ : SaveResult{};
}

}  // namespace kv
