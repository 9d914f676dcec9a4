#include "app/backend_shutdown.h"

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "backend/shared_state.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/time.h"

namespace ulvetra::app {

namespace {

struct CleanupCommand {
  std::string_view program;
  std::string_view folder;  // under the system's programs folder
  std::vector<std::string> arguments;
};

// The stray-process clean-up, in order: the recorded process's tree, the server's executables by
// name, then Python servers by image and command line.
std::vector<CleanupCommand> cleanup_commands(int pid) {
  namespace contract = backend::contract;
  std::vector<CleanupCommand> commands{{"taskkill", "", {"/F", "/T", "/PID", std::to_string(pid)}}};
  for (auto image : contract::stray_backend_images)
    commands.push_back({"taskkill", "", {"/F", "/IM", std::string(image)}});
  for (auto image : contract::stray_python_images) {
    commands.push_back({"wmic",
                        "wbem",
                        {"process", "where",
                         "commandline like '" + std::string(contract::stray_python_command_line) +
                             "' and name='" + std::string(image) + "'",
                         "delete"}});
  }
  return commands;
}

}  // namespace

void shutdown_backend(shell::App& app, const ShutdownOptions& options) {
  log::out("[App] Fermeture demandée - arrêt du backend...");
  auto slot = app.state().try_get<backend::BackendSlotHandle>();
  if (!slot || !*slot) return;

  std::unique_lock guard((*slot)->lock);
  (*slot)->closed = true;
  std::optional<ChildProcess> child = std::move((*slot)->child);
  (*slot)->child.reset();
  (*slot)->server_tree = -1;
  if (!child) return;

  const int pid = child->pid();
  const http::Timeouts bound{.connect = options.request_timeout,
                             .read = options.request_timeout,
                             .write = options.request_timeout,
                             .overall = options.request_timeout};
  (void)http::send({.method = "POST",
                    .url = options.url,
                    .headers = {{std::string(backend::contract::source_header),
                                 std::string(backend::contract::shutdown_source)}},
                    .body = {},
                    .timeouts = bound});
  sleep_for(options.pause);
  // The whole tree: a wrapper, a one-file boot program or the server's workers end with it.
  (void)child->terminate(1);
  (void)child->wait();
  for (const auto& command : cleanup_commands(pid)) {
    std::filesystem::path executable(command.program);
    if (options.programs_folder)
      executable = *options.programs_folder / command.folder / (std::string(command.program) + ".exe");
    // Hidden and waited for, one after the other, each for a bounded time; their outcome is not
    // looked at, and a missing program is no failure.
    auto program = spawn_process({.executable = executable,
                                  .arguments = command.arguments,
                                  .die_with_parent = false,
                                  .discard_output = true});
    if (!program) continue;
    const auto give_up = std::chrono::steady_clock::now() + options.cleanup_bound;
    while (program->running() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (program->running()) (void)program->terminate(1);
    (void)program->wait();
  }
  log::out("[App] Backend arrêté");
  child.reset();  // the handle goes before the lock
}

void end_after_failed_start(shell::App& app, const ShutdownOptions& options) {
  auto slot = app.state().try_get<backend::BackendSlotHandle>();
  if (slot && *slot) {
    std::lock_guard guard((*slot)->lock);
    if ((*slot)->handed_over) return;
  }
  shutdown_backend(app, options);
  app.quit(0);
}

}  // namespace ulvetra::app
