// Shared pieces of the kirovel2 subcommands: language and quiet options, opening a source,
// the live progress line and the scan summary.
#pragma once
#include <CLI/CLI.hpp>
#include <atomic>
#include <memory>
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

// Redraws one progress line on stderr (only when stderr is a terminal) until stopped.
class ProgressLine {
 public:
  ProgressLine(std::shared_ptr<Session> s, bool enabled);
  ~ProgressLine();
  void finish();

 private:
  void loop();
  std::shared_ptr<Session> s_;
  bool enabled_;
  std::atomic<bool> done_{false};
  std::thread th_;
};

void printSummary(Session& s);

}  // namespace kv::cli
