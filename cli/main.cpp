// kirovel2's entry point: registers the subcommands on one CLI11 app and maps the outcome to an
// exit status (0 done, 1 failed, 2 a usage error). Without a subcommand it starts the
// application, as `kirovel2 ui` does.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/ui.h"
#include "cli/commands.h"
#include "engine/i18n/i18n.h"
#include "platform/platform.h"

namespace {

constexpr const char* kVersion = "2.0.0";

// A listing that could not be written (a full disk, a closed pipe) is a failure, not a success.
int stdoutWritten(int rc) {
  errno = 0;
  std::cout.flush();
  if (std::cout.good()) return rc;
  int e = kv::cli::g_stdoutErrno ? kv::cli::g_stdoutErrno : errno ? errno : EIO;
  kv::cli::printError(std::string("standard output: ") + std::strerror(e));
  return rc ? rc : kv::cli::kExitError;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kv::cli;
  // UTF-8 arguments on every system (Windows hands them over in UTF-16).
  std::vector<std::string> args = kv::platform::ProcessArgs(argc, argv);
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  argc = int(args.size());
  argv = argp.data();
  CLI::App app{"kirovel2 — data recovery: scan disks, partitions and disk images for live and deleted files"};
  // Set before the subcommands are added: they copy it.
  // Options are "-x" and "--name" everywhere: a path such as "/data/disk.img" is never an option
  // (CLI11 reads "/x" as one on Windows unless told not to).
  app.allow_windows_style_options(false);
  app.failure_message([](const CLI::App*, const CLI::Error& e) { return "kirovel2: " + std::string(e.what()) + "\n"; });
  app.set_version_flag("--version", "kirovel2 " + std::string(kVersion));
  app.require_subcommand(0, 1);
  addScanCommand(app);
  addRecoverCommand(app);
  addDevicesCommand(app);
  addImageCommand(app);
  addSessionCommand(app);
  addUICommand(app);
  addRepairCommand(app);
  addBackupCommand(app);
  addSQLiteCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::RuntimeError& e) {
    return stdoutWritten(e.get_exit_code());
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  if (app.get_subcommands().empty()) return kv::runUI({});
  return stdoutWritten(kExitOK);
}
