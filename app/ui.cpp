/*
 * Runs the window session: sets the language, checks window support, starts the HTTP host for an
 * App with a new token, prints the page address and optionally opens the window. It then polls
 * every 250 ms for a quit signal or a page gone quiet. Shutdown stops the host first, then stops
 * any task and waits for it, closes the source and clears the repair state.
 */
#include "app/ui.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/http_host.h"
#include "app/settings.h"
#include "app/shell.h"
#include "engine/i18n/i18n.h"
#include "platform/platform.h"

namespace kv {

namespace {

std::atomic<bool> g_quit{false};

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int runUI(const UIOptions& o) {
  SetLang(loadLang());
  if (engErr e = platform::AppWindowSupport()) {
    std::cerr << "kirovel2: " << e.Error() << "\n";
    return 1;
  }
  App app;
  app.token = newToken();
  HttpHost host(app);
  if (engErr e = host.start(o.port)) {
    std::cerr << "kirovel2: " << L("내부 화면 서버를 열 수 없습니다: ") << e.Error() << "\n";
    return 1;
  }
  // Before the address goes out: a script may signal as soon as it has read it.
  platform::CatchQuit(&g_quit);
  platform::IgnoreBrokenPipe();
  std::cout << host.pageURL() << std::endl;
  if (!o.noBrowser) {
    if (engErr e = platform::OpenAppWindow(host.pageURL())) std::cerr << "kirovel2: " << e.Error() << "\n";
  }
  while (!g_quit.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    int64_t seen = app.lastSeenMs.load();
    // The loop ends only once the page has been seen at least once and has no open streams. With
    // the 30 s limit, a page last seen 31 s ago with no streams ends the loop.
    if (seen > 0 && app.openStreams.load() == 0 && nowMs() - seen > int64_t(kPageGoneSecs) * 1000) break;
  }
  host.stop();
  app.tasks.stopTask();
  app.tasks.wait();
  app.tasks.closeSource();
  app.repair.Clear();
  platform::QuitHandled();
  return 0;
}

}  // namespace kv
