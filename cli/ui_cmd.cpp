// kirovel2 ui [--port N] [--no-browser]: the application window over the loopback host. Also
// what kirovel2 does without a subcommand.
#include "app/ui.h"
#include "cli/commands.h"

namespace kv::cli {

void addUICommand(CLI::App& app) {
  auto* sub = app.add_subcommand("ui", "start the application: print the page address and open its window");
  auto o = std::make_shared<UIOptions>();
  sub->add_option("--port", o->port, "port on 127.0.0.1 (default: one the system chooses)")->check(CLI::Range(1, 65535));
  sub->add_flag("--no-browser", o->noBrowser, "open no window; only print the address");
  sub->callback([o] {
    if (int rc = runUI(*o)) throw CLI::RuntimeError(rc);
  });
}

}  // namespace kv::cli
