#include "cli/common.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "engine/i18n/i18n.h"

namespace kv::cli {

std::atomic<bool> g_interrupted{false};
int g_stdoutErrno = 0;

namespace {
void onSignal(int) { g_interrupted.store(true); }
}  // namespace

void installStopHandler() {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
}

void addCommon(CLI::App* sub, CommonOpts& o) {
  sub->add_flag("--quiet,-q", o.quiet, "no progress line and no summary");
  sub->add_option("--lang", o.lang, "interface language: ko, en, ja, zh-CN, zh-TW, es, fr, de, vi, ru");
}

bool applyLang(const CommonOpts& o) {
  std::string code = o.lang.empty() ? platform::DefaultLang() : o.lang;
  // Codes are matched without regard to case: EN, zh-cn and ZH-TW name their languages.
  auto lower = [](std::string s) {
    for (char& c : s) c = char(std::tolower((unsigned char)c));
    return s;
  };
  for (auto& l : Langs())
    if (lower(l.Code) == lower(code)) return SetLang(l.Code);
  return false;
}

CLI::ValidationError langError(const std::string& code) {
  std::string all;
  for (auto& l : Langs()) all += (all.empty() ? "" : ", ") + l.Code;
  return CLI::ValidationError("--lang", "unknown language \"" + code + "\"; use one of: " + all);
}

void printError(const std::string& msg) { std::cerr << "kirovel2: " << msg << "\n"; }

ProgressLine::ProgressLine(std::shared_ptr<Session> s, bool enabled)
    : s_(std::move(s)), enabled_(enabled && ::isatty(STDERR_FILENO)) {
  th_ = std::thread([this] { loop(); });
}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::finish() {
  if (done_.exchange(true)) return;
  if (th_.joinable()) th_.join();
  if (enabled_) std::fputs("\r\033[K", stderr);
}

namespace {

// The time left in the current phase, once its rate has settled (a few seconds into it); ""
// before that. Phases differ in speed, so each is timed from its own start.
std::string etaText(const Progress& p, std::string& phase, std::chrono::steady_clock::time_point& t0, int64_t& done0) {
  auto now = std::chrono::steady_clock::now();
  if (p.Phase != phase) phase = p.Phase, t0 = now, done0 = p.Done;
  double secs = std::chrono::duration<double>(now - t0).count();
  if (secs < 5 || p.Total <= 0 || p.Done <= done0 || p.Done >= p.Total) return {};
  double rate = double(p.Done - done0) / secs;
  int left = int(double(p.Total - p.Done) / rate);
  return "  " + Lf("남은 시간 %s", Sprintf("%d:%02d:%02d", left / 3600, left / 60 % 60, left % 60));
}

}  // namespace

void ProgressLine::loop() {
  std::string phase;
  auto phaseStart = std::chrono::steady_clock::now();
  int64_t phaseDone0 = 0;
  while (!done_.load()) {
    if (g_interrupted.load()) s_->RequestStop();
    if (enabled_) {
      Progress p = s_->Prog();
      std::string pct = p.Total > 0 ? Sprintf("%5.1f%%", 100.0 * double(p.Done) / double(p.Total)) : "  -  ";
      int el = int(p.Elapsed);
      std::string line = Sprintf("\r\033[K%s %s  %.1f MB/s  %s  %d:%02d:%02d", p.Phase, pct, p.Speed,
                                 Lf("찾음 %d · 삭제됨 %d", p.Found, p.DelFound), el / 3600, el / 60 % 60, el % 60);
      line += etaText(p, phase, phaseStart, phaseDone0);
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
    }
    for (int i = 0; i < 4 && !done_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void printSummary(Session& s) {
  std::shared_lock lk(s.mu);
  auto& e = std::cerr;
  auto style = s.VolInfo.find("파티션 방식");
  if (style != s.VolInfo.end()) e << L("파티션 방식") << ": " << translateVolVal(style->second) << "\n";
  for (auto& p : s.Parts) {
    e << "  " << TranslateTreeName(Sprintf("파티션%d", p.Index), "") << (p.Lost ? " *" : "") << "  " << L(p.Type)
      << "  " << Lf("위치 %d", p.Off) << "  " << Lf("크기 %d", p.Size);
    if (!p.FS.empty()) e << "  " << p.FS;
    if (!p.Label.empty()) e << "  \"" << p.Label << "\"";
    if (!p.Letter.empty()) e << "  " << p.Letter;
    e << "\n";
  }
  for (auto& [k, v] : TranslateVolInfo(s.VolInfo))
    if (k != L("파티션 방식")) e << k << ": " << v << "\n";
  int total = 0, del = 0;
  int byCat[kCats] = {}, delByCat[kCats] = {};
  for (auto& f : s.Files) {
    int c = f->Cat < kCats ? f->Cat : 0;
    ++total, ++byCat[c];
    if (f->Deleted) ++del, ++delByCat[c];
  }
  e << L("전체 파일") << ": " << total << "  " << L("삭제됨") << ": " << del << "\n";
  for (int c = 0; c < kCats; ++c)
    if (byCat[c]) e << "  " << L(kCatNames[size_t(c)]) << ": " << byCat[c] << " (" << L("삭제됨") << " " << delByCat[c] << ")\n";
  if (s.D) e << L("배드섹터") << ": " << s.D->BadCount() << "\n";
  for (auto& line : s.Log) e << line << "\n";
}

}  // namespace kv::cli
