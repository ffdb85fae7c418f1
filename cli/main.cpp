// kirovel2's entry point: registers the subcommands on one CLI11 app and maps the outcome to an
// exit status (0 done, 1 failed, 2 a usage error). Without a subcommand it prints the help.
#include <iostream>

#include "cli/commands.h"
#include "engine/i18n/i18n.h"

int main(int argc, char** argv) {
  using namespace kv::cli;
  CLI::App app{"kirovel2 — data recovery: scan disks, partitions and disk images for live and deleted files"};
  app.require_subcommand(0, 1);
  addScanCommand(app);
  addRecoverCommand(app);
  addDevicesCommand(app);
  addImageCommand(app);
  addSessionCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::RuntimeError& e) {
    return e.get_exit_code();
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  if (app.get_subcommands().empty()) {
    std::cout << app.help();
    return kExitOK;
  }
  return kExitOK;
}
