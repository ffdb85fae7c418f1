// Shared pieces of the kirovel2 subcommands: language and quiet options, opening a source,
// the live progress line and the scan summary.
#pragma once
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/session/session.h"
#include "platform/platform.h"

namespace kv::cli {

// Exit statuses every subcommand keeps to.
constexpr int kExitOK = 0, kExitError = 1, kExitUsage = 2;

struct CommonOpts {
  bool quiet = false;
  std::string lang;
};
// Adds --quiet and --lang to a subcommand.
void addCommon(CLI::App* sub, CommonOpts& o);
// Applies --lang (or the environment's language). False when the code is unknown.
bool applyLang(const CommonOpts& o);
// The usage error for an unknown --lang code, listing the valid ones.
CLI::ValidationError langError(const std::string& code);

// Prints a translated error on stderr.
void printError(const std::string& msg);

// Set by SIGINT/SIGTERM; long commands watch it and stop cleanly, keeping what they found.
extern std::atomic<bool> g_interrupted;
void installStopHandler();

// The error of the first failed write to standard output (0 = none), kept for the exit status.
extern int g_stdoutErrno;

// The one progress line of the long commands (scan, image, recover): every `every` it turns a
// Ctrl-C (g_interrupted) into onInterrupt and, when enabled and stderr is a terminal, redraws
// render()'s text on stderr, until finish() (which clears the line). Both callbacks run on the
// line's own thread, so what they read must be safe to read while the command works.
class ProgressLine {
 public:
  ProgressLine(bool enabled, std::function<std::string()> render, std::function<void()> onInterrupt,
               std::chrono::milliseconds every);
  ~ProgressLine();
  void finish();

 private:
  void loop();
  const bool enabled_;
  std::function<std::string()> render_;
  std::function<void()> onInterrupt_;
  const std::chrono::milliseconds every_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread th_;
};

// The scan's progress line: phase, percentage, speed, files found, elapsed time, and the time
// left (eta in seconds, -1 while unknown).
std::string scanProgressText(const Progress& p, int64_t eta);
// "  남은 시간 H:MM:SS" (translated) for a known time left, else "".
std::string etaText(int64_t eta);

// A partition's display name, as the result tree names its folder ("파티션N" translated).
std::string partName(int index);

// The scan summary on stderr: partition style and partitions, volume facts, counts by category,
// bad sectors and the log, in the current language. Reads the session through Session::Summary.
void printSummary(Session& s);

}  // namespace kv::cli
