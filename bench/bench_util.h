// What the benchmarks share: a steady clock, the seconds since a point on it, and running a
// shell command for its exit status (the tools that build their inputs: ffmpeg, dd, sync, …).
#pragma once
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace kvbench {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The command's exit status, -1 when it did not exit normally.
inline int run(const std::string& cmd) {
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace kvbench
