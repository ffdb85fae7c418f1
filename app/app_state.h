// The application's single instances, shared by the HTTP host and the bound functions: the task
// layer (source, session, task record), the server's token and port, and the page's liveness.
// The open phone backup is held by app/backup_bindings (one per process).
#pragma once
#include <atomic>
#include <chrono>
#include <string>

#include "app/preview.h"
#include "app/tasks.h"
#include "engine/repair/work_list.h"

namespace kv {

struct App {
  // A closed source takes its thumbnails with it: the next session's IDs mean other files.
  App() { tasks.onSourceClosed([this] { files.ClearThumbs(); }); }
  Tasks tasks;
  std::string token;  // 32 lower-case hex digits, new at every start
  FileRoutes files{token};  // "/file/", "/thumb/", "/repair-file/" and their thumbnail cache
  RepairSession repair;  // the page's one repair work list, emptied when the host ends
  int port = 0;
  // When the page last showed signs of life (any guarded request), steady-clock milliseconds;
  // 0 until a page has connected. Open event streams count as alive too.
  std::atomic<int64_t> lastSeenMs{0};
  std::atomic<int> openStreams{0};
};

// 16 bytes from the system's cryptographic source as 32 lower-case hex digits.
std::string newToken();

}  // namespace kv
