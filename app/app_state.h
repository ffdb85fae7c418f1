// The application's single instances, shared by the HTTP host and the bound functions: the task
// layer (source, session, task record), the server's token and port, and the page's liveness.
// Engines that come later (repair list, open backup, thumbnail cache) are added here as members.
#pragma once
#include <atomic>
#include <chrono>
#include <string>

#include "app/tasks.h"

namespace kv {

struct App {
  Tasks tasks;
  std::string token;  // 32 lower-case hex digits, new at every start
  int port = 0;
  // When the page last showed signs of life (any guarded request), steady-clock milliseconds;
  // 0 until a page has connected. Open event streams count as alive too.
  std::atomic<int64_t> lastSeenMs{0};
  std::atomic<int> openStreams{0};
};

// 16 bytes from the system's cryptographic source as 32 lower-case hex digits.
std::string newToken();

}  // namespace kv
