// Language and quiet options, Ctrl-C, the progress line and the scan summary of the command
// line. Ctrl-C only sets a flag (g_interrupted); the progress line's thread passes it on.
#include "cli/common.h"

#include "engine/base/textcase.h"

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "engine/i18n/i18n.h"
#include "engine/results/query.h"
#include "platform/platform.h"

namespace kv::cli {

// Written only by onSignal. The progress line's thread and noteIfStopped read it.
std::atomic<bool> g_interrupted{false};
int g_stdoutErrno = 0;

namespace {
// Does nothing but store the flag. Stopping the work happens later on the progress line's thread.
void onSignal(int) { g_interrupted.store(true); }
}  // namespace

// Both SIGINT and SIGTERM get the flag handler in place of their default termination, so a stopped
// command keeps what it found.
void installStopHandler() {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
}

void addCommon(CLI::App* sub, CommonOpts& o) {
  sub->add_flag("--quiet,-q", o.quiet, "no progress line and no summary");
  sub->add_option("--lang", o.lang, "interface language: ko, en, ja, zh-CN, zh-TW, es, fr, de, vi, ru");
}

// An empty --lang falls back to the platform's language. Codes match without regard to case, and
// SetLang gets the listed spelling: "ZH-tw" sets "zh-TW". Returns false when nothing matches.
bool applyLang(const CommonOpts& o) {
  std::string code = o.lang.empty() ? platform::DefaultLang() : o.lang;
  // Codes are matched without regard to case: EN, zh-cn and ZH-TW name their languages.
  for (auto& l : Langs())
    if (asciiLower(l.Code) == asciiLower(code)) return SetLang(l.Code);
  return false;
}

CLI::ValidationError langError(const std::string& code) {
  std::string all;
  for (auto& l : Langs()) all += (all.empty() ? "" : ", ") + l.Code;
  return CLI::ValidationError("--lang", "unknown language \"" + code + "\"; use one of: " + all);
}

void printError(const std::string& msg) { std::cerr << "kirovel2: " << msg << "\n"; }

// Drawing is on only when asked and stderr is a terminal, but the thread runs either way, so
// Ctrl-C still reaches onInterrupt under --quiet. The thread starts here, so the first draw is
// immediate.
ProgressLine::ProgressLine(bool enabled, std::function<std::string()> render, std::function<void()> onInterrupt,
                           std::chrono::milliseconds every)
    : enabled_(enabled && platform::StderrIsTerminal()),
      render_(std::move(render)),
      onInterrupt_(std::move(onInterrupt)),
      every_(every) {
  th_ = std::thread([this] { loop(); });
}

ProgressLine::~ProgressLine() { finish(); }

// done_ is set under the lock, so a second call (e.g. the destructor after an explicit finish)
// returns at once. It wakes the loop, joins it, then clears the line with carriage return plus
// erase-to-end-of-line.
void ProgressLine::finish() {
  {
    std::lock_guard lk(mu_);
    if (done_) return;
    done_ = true;
  }
  cv_.notify_all();
  if (th_.joinable()) th_.join();
  if (enabled_) std::fputs("\r\033[K", stderr);
}

// Seconds to H:MM:SS: 3725 gives "1:02:05". A negative eta (unknown) gives "".
std::string etaText(int64_t eta) {
  if (eta < 0) return {};
  int64_t left = eta;
  return "  " + Lf("남은 시간 %s", Sprintf("%d:%02d:%02d", left / 3600, left / 60 % 60, left % 60));
}

// The lock is released while the callbacks run so finish can set done_ meanwhile. onInterrupt is
// called again on every tick while the flag stays set. The wait returns early when finish
// notifies.
void ProgressLine::loop() {
  std::unique_lock lk(mu_);
  while (!done_) {
    lk.unlock();
    if (g_interrupted.load() && onInterrupt_) onInterrupt_();
    if (enabled_) {
      std::string line = "\r\033[K" + render_();
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
    }
    lk.lock();
    cv_.wait_for(lk, every_, [this] { return done_; });
  }
}

// With Total 0 the percentage shows as "  -  ". Elapsed seconds are cut to whole seconds and shown
// as H:MM:SS.
std::string scanProgressText(const Progress& p, int64_t eta) {
  std::string pct = p.Total > 0 ? Sprintf("%5.1f%%", 100.0 * double(p.Done) / double(p.Total)) : "  -  ";
  int el = int(p.Elapsed);
  return Sprintf("%s %s  %.1f MB/s  %s  %d:%02d:%02d", p.Phase, pct, p.Speed, Lf("찾음 %d · 삭제됨 %d", p.Found, p.DelFound),
                 el / 3600, el / 60 % 60, el % 60) +
         etaText(eta);
}

std::string partName(int index) { return TranslateTreeName(Sprintf("파티션%d", index), ""); }

// The partition style comes first, then the partitions (" *" marks a Lost one), then the other
// volume facts without repeating the style. Categories with no files are skipped, and the
// bad-sector line appears only when s.D is set.
void printSummary(Session& s) {
  const Summary sm = s.Summary();
  auto& e = std::cerr;
  auto style = sm.Info.find(L("파티션 방식"));
  if (style != sm.Info.end()) e << style->first << ": " << style->second << "\n";
  for (auto& p : sm.Parts) {
    e << "  " << partName(p.Index) << (p.Lost ? " *" : "") << "  " << p.Type
      << "  " << Lf("위치 %d", p.Off) << "  " << Lf("크기 %d", p.Size);
    if (!p.FS.empty()) e << "  " << p.FS;
    if (!p.Label.empty()) e << "  \"" << p.Label << "\"";
    if (!p.Letter.empty()) e << "  " << p.Letter;
    e << "\n";
  }
  for (auto& [k, v] : sm.Info)
    if (k != L("파티션 방식")) e << k << ": " << v << "\n";
  e << L("전체 파일") << ": " << sm.Total << "  " << L("삭제됨") << ": " << sm.Deleted << "\n";
  for (int c = 0; c < kCats; ++c)
    if (sm.ByCat[size_t(c)])
      e << "  " << L(kCatNames[size_t(c)]) << ": " << sm.ByCat[size_t(c)] << " (" << L("삭제됨") << " " << sm.DelByCat[size_t(c)]
        << ")\n";
  if (s.D) e << L("배드섹터") << ": " << sm.Bad << "\n";
  for (auto& line : sm.Log) e << line << "\n";
}

}  // namespace kv::cli
