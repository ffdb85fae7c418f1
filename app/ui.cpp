#include "app/ui.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app/http_host.h"
#include "app/settings.h"
#include "app/shell.h"
#include "engine/i18n/i18n.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_quit{false};
void onSignal(int) { g_quit.store(true); }

std::string findOnPath(const char* prog) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t a = 0;
  while (a <= p.size()) {
    size_t b = p.find(':', a);
    if (b == std::string::npos) b = p.size();
    std::string cand = p.substr(a, b - a) + "/" + prog;
    if (b > a && ::access(cand.c_str(), X_OK) == 0) return cand;
    a = b + 1;
  }
  return {};
}

// The window's browser data lives in a folder of its own that no earlier run's state survives in.
std::string browserDataDir() {
  const char* c = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  fs::path base = c && *c == '/' ? fs::path(c) : fs::path(home && *home ? home : "/tmp") / ".cache";
  fs::path d = base / "Kirovel2" / "window";
  std::error_code ec;
  fs::remove_all(d, ec);
  fs::create_directories(d, ec);
  return d.string();
}

void openWindow(const std::string& url) {
  for (const char* name : {"chromium", "chromium-browser", "google-chrome-stable", "google-chrome"}) {
    std::string bin = findOnPath(name);
    if (bin.empty()) continue;
    std::vector<std::string> argv{bin, "--app=" + url, "--user-data-dir=" + browserDataDir(), "--no-first-run",
                                  "--no-default-browser-check", "--window-size=1380,860"};
    // Chromium refuses to start its sandbox as root.
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    if (!spawnDetached(argv)) return;
  }
  if (engErr e = spawnDetached({"xdg-open", url})) std::cerr << "kirovel2: " << e.Error() << "\n";
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int runUI(const UIOptions& o) {
  SetLang(loadLang());
  App app;
  app.token = newToken();
  HttpHost host(app);
  if (engErr e = host.start(o.port)) {
    std::cerr << "kirovel2: " << L("내부 화면 서버를 열 수 없습니다: ") << e.Error() << "\n";
    return 1;
  }
  // Before the address goes out: a script may signal as soon as it has read it.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::signal(SIGPIPE, SIG_IGN);
  std::cout << host.pageURL() << std::endl;
  if (!o.noBrowser) openWindow(host.pageURL());
  while (!g_quit.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    int64_t seen = app.lastSeenMs.load();
    if (seen > 0 && app.openStreams.load() == 0 && nowMs() - seen > int64_t(kPageGoneSecs) * 1000) break;
  }
  host.stop();
  app.tasks.stopTask();
  app.tasks.wait();
  app.tasks.closeSource();
  app.repair.Clear();
  return 0;
}

}  // namespace kv
