// The session's writing side (adding files, progress, log, pause and stop) and the small
// text helpers every reader shares. Each call takes the lock it needs and releases it before
// returning; add() costs one append plus a desktop.ini read for files of that name.
#include "engine/session/session.h"
#include "engine/base/port.h"

#include <algorithm>
#include <ctime>

namespace kv {

Session::Session(std::shared_ptr<Disk> d) : D(std::move(d)), start(std::chrono::steady_clock::now()) {}

std::shared_ptr<Session> NewSession(std::shared_ptr<Disk> d) { return std::make_shared<Session>(std::move(d)); }

void Session::countLocked(const FileEntry& e, bool all) {
  uint8_t c = e.Cat < kCats ? e.Cat : 0;
  if (all) {
    prog.Found++;
    prog.ByCat[c]++;
  }
  if (!e.Deleted) return;
  prog.DelFound++;
  prog.DelByCat[c]++;
  RecentFile& r = recentDel[recentN++ % kMaxRecent];
  r.ID = e.ID;
  r.Name = e.Name;
  r.Dir = e.Dir;
  r.Size = e.Size;
  r.Cat = e.Cat;
  r.Ext = e.Ext;
  r.Src = e.Src;
}

void Session::add(FilePtr e) {
  if (skipLive && !e->Deleted) {
    // Its place still counts: the sweep must not list its bytes as a deleted find.
    if (int64_t st = e->Start(); st >= 0) {
      std::unique_lock lk(mu);
      droppedLive.push_back({st, e->Size});
    }
    return;
  }
  if (e->Ext.empty()) e->Ext = ExtOf(e->Name);
  if (e->Cat == 0) e->Cat = CatOfExt(e->Ext);
  if (e->Size < 0) e->Size = 0;  // a damaged length field; totals add sizes up
  bool anyCat = std::any_of(scanCats.begin(), scanCats.end(), [](bool b) { return b; });
  if (anyCat && (e->Cat >= kCats || !scanCats[e->Cat])) return;
  {
    std::unique_lock lk(mu);
    e->ID = int32_t(Files.size());
    if (hasByID) {
      e->ID = int32_t(byID.size());
      byID.push_back(e);
    }
    Files.push_back(e);
  }
  {
    std::lock_guard lk(progMu);
    countLocked(*e, true);
  }
  {
    std::lock_guard lk(qcMu);
    qcOK = false;
  }
  registerDesktopIni(*e);
}

void Session::recordDeleted(const FileEntry& e) {
  std::lock_guard lk(progMu);
  countLocked(e, false);
}

void Session::countAdded(const FileEntry& e) {
  std::lock_guard lk(progMu);
  countLocked(e, true);
}

void Session::uncountRemovedLocked(const std::vector<FilePtr>& removed) {
  if (removed.empty()) return;
  std::lock_guard lk(progMu);
  for (const auto& f : removed) {
    uint8_t c = f->Cat < kCats ? f->Cat : 0;
    prog.Found--;
    prog.ByCat[c]--;
    if (!f->Deleted) continue;
    prog.DelFound--;
    prog.DelByCat[c]--;
  }
  // Only the tail of the list is read: back from the end until the ring is full again.
  std::vector<const FileEntry*> tail;
  for (auto it = Files.rbegin(); it != Files.rend() && tail.size() < kMaxRecent; ++it)
    if ((*it)->Deleted) tail.push_back(it->get());
  const int found = prog.Found, delFound = prog.DelFound;
  const auto byCat = prog.ByCat, delByCat = prog.DelByCat;
  recentN = 0;
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) countLocked(**it, false);
  prog.Found = found;
  prog.DelFound = delFound;
  prog.ByCat = byCat;
  prog.DelByCat = delByCat;
}

void Session::recountProgLocked() {
  std::lock_guard lk(progMu);
  prog.Found = prog.DelFound = 0;
  prog.ByCat.fill(0);
  prog.DelByCat.fill(0);
  recentN = 0;
  for (auto& f : Files) countLocked(*f, true);
}

void Session::logLine(const std::string& msg) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localTm(now, tm);
  char ts[16];
  std::snprintf(ts, sizeof ts, "%02d:%02d:%02d ", tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::unique_lock lk(mu);
  Log.push_back(ts + msg);
}

void Session::setVolFact(const std::string& key, const std::string& value) {
  std::unique_lock lk(mu);
  VolInfo[key] = value;
}

// Once a stop is asked for, the figures stay where the scan stopped: the passes that wind a
// stopped scan down (verify, dedupe) must not put their own phase, with nothing done, over it.
void Session::setPhase(const std::string& name, int64_t total) {
  if (Stop.load()) return;
  std::lock_guard lk(progMu);
  prog.Phase = name;
  prog.Done = 0;
  prog.Total = total;
  prog.Bytes = false;
}

void Session::setDone(int64_t n) {
  if (Stop.load()) return;
  std::lock_guard lk(progMu);
  prog.Done = n;
}

void Session::setBytes(bool b) {
  std::lock_guard lk(progMu);
  prog.Bytes = b;
}

Progress Session::Prog() {
  Progress p;
  {
    std::lock_guard lk(progMu);
    p = prog;
    const size_t n = std::min(recentN, kMaxRecent);
    p.RecentDel.reserve(n);
    for (size_t k = 1; k <= n; ++k) p.RecentDel.push_back(recentDel[(recentN - k) % kMaxRecent]);
  }
  p.Stopped = Stop.load();
  p.Paused = Pause.load();
  p.Phase = L(p.Phase);
  p.Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (D) {
    p.Bad = D->BadCount();
    p.Speed = D->Speed();
  }
  return p;
}

void Session::SetPaused(bool on) {
  Pause.store(on);
  {
    std::lock_guard lk(progMu);
    prog.Paused = on;
  }
  if (!on) {
    std::lock_guard lk(pauseMu);
    pauseCond.notify_all();
  }
}

bool Session::waitIfPaused() {
  if (Stop.load()) return true;
  if (!Pause.load()) return false;
  std::unique_lock lk(pauseMu);
  pauseCond.wait(lk, [&] { return !Pause.load() || Stop.load(); });
  return Stop.load();
}

void Session::RequestStop() {
  Stop.store(true);
  SetPaused(false);
}

void Session::markQueryStale() {
  std::lock_guard lk(qcMu);
  qcOK = false;
}

}  // namespace kv
