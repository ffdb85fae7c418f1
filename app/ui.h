// The application: settles language and theme, starts the loopback host, prints the page's
// address as the first line of standard output, opens the window (Chromium in app mode with its
// own data folder, emptied at each start; else the desktop's browser; with noBrowser none) and
// runs until SIGINT/SIGTERM or until the page has gone (no sign of it for kPageGoneSecs after it
// had connected). On the way out it stops a running task and closes the source.
#pragma once

namespace kv {

struct UIOptions {
  int port = 0;  // 0: chosen by the system
  bool noBrowser = false;
};
constexpr int kPageGoneSecs = 30;

// The exit status: 0, or 1 when the server could not listen.
int runUI(const UIOptions& o);

}  // namespace kv
