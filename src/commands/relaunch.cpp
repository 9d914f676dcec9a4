#include "commands/relaunch.h"

#include <cstdlib>

#include "platform/app_dir.h"
#include "platform/log.h"
#include "platform/process.h"

namespace ulvetra::commands {

Status relaunch_app(const std::function<void()>& shutdown_backend, const RelaunchOptions& options) {
  log::out("[Command] relaunch_app");
  auto refuse = [](const std::string& reason) -> Status {
    log::err("[ERREUR] Relance impossible : " + reason);
    return fail("Failed to relaunch: " + reason);
  };
  auto executable = options.executable ? options.executable : executable_path();
  if (!executable) return refuse("the host's executable path is unavailable");
  auto arguments = options.arguments ? Result<std::vector<std::string>>(*options.arguments) : own_arguments();
  if (!arguments) return refuse(arguments.error());
  // Checked before anything is stopped: a host that cannot start keeps running with its server.
  if (auto ready = check_startable(*executable); !ready) return refuse(ready.error());
  // The old server would keep port 8001 and its token, locking the new host out of it.
  if (shutdown_backend) shutdown_backend();
  auto started = spawn_process({.executable = *executable, .arguments = *arguments, .detached = true});
  if (!started) return refuse(started.error());
  // No destructors: other threads still run the windows.
  std::_Exit(0);
}

}  // namespace ulvetra::commands
