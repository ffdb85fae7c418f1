#include "engine/session/session.h"

#include <algorithm>
#include <ctime>

namespace kv {

int64_t FileEntry::Start() const {
  for (auto& r : Runs)
    if (r.Off >= 0) return r.Off;
  return -1;
}

int FileEntry::Frags() const {
  int n = 0;
  int64_t end = -1;
  for (auto& r : Runs) {
    if (r.Off < 0) continue;
    if (r.Off != end) ++n;
    end = r.Off + r.Len;
  }
  return n;
}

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
  recentDel.push_back({e.ID, e.Name, e.Dir, e.Size, e.Cat, e.Ext, e.Src});
  if (recentDel.size() > kMaxRecent) recentDel.erase(recentDel.begin());
}

void Session::add(FilePtr e) {
  if (skipLive && !e->Deleted) return;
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

void Session::recountProgLocked() {
  std::lock_guard lk(progMu);
  prog.Found = prog.DelFound = 0;
  prog.ByCat.fill(0);
  prog.DelByCat.fill(0);
  recentDel.clear();
  for (auto& f : Files) countLocked(*f, true);
}

void Session::logLine(const std::string& msg) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char ts[16];
  std::snprintf(ts, sizeof ts, "%02d:%02d:%02d ", tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::unique_lock lk(mu);
  Log.push_back(ts + msg);
}

void Session::setPhase(const std::string& name, int64_t total) {
  std::lock_guard lk(progMu);
  prog.Phase = name;
  prog.Done = 0;
  prog.Total = total;
  prog.Bytes = false;
}

void Session::setDone(int64_t n) {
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
    p.RecentDel.assign(recentDel.rbegin(), recentDel.rend());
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

std::string ExtOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot - 1 > 7) return {};
  std::string e(name.substr(dot + 1));
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return e;
}

int64_t localWall(int64_t t) {
  if (t == 0) return 0;
  std::time_t tt = std::time_t(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return 0;
  int year = tm.tm_year + 1900;
  if (year < 1980 || year > 2100) return 0;
  return int64_t(timegm(&tm));
}

int64_t filetime(uint64_t ft) {
  if (ft == 0 || ft <= 116444735999999999ULL) return 0;
  // Past year 30828 the seconds no longer fit a time_t comfortably; localWall refuses them anyway.
  uint64_t secs = (ft - 116444736000000000ULL) / 10000000ULL;
  if (secs > uint64_t(1) << 40) return 0;
  return localWall(int64_t(secs));
}

std::string cleanName(const std::string& s) {
  std::string o;
  o.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x20 || std::string_view("\\/:*?\"<>|").find(char(c)) != std::string_view::npos) o += '_';
    else o += char(c);
  }
  return o;
}

bool hasRecycleSegment(const std::string& path) {
  std::string l = path;
  for (char& c : l)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (l == "$recycle.bin") return true;
  const std::string seg = "\\$recycle.bin";
  for (size_t p = l.find(seg); p != std::string::npos; p = l.find(seg, p + 1)) {
    size_t e = p + seg.size();
    if (e == l.size() || l[e] == '\\') return true;
  }
  return false;
}

}  // namespace kv
