#include "backend/supervisor.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "platform/log.h"
#include "platform/process_watch.h"
#include "platform/tcp_listeners.h"
#include "platform/time.h"
#include "settings/config_store.h"

namespace ulvetra::backend {

namespace {

struct CleanupCommand {
  std::string_view program;
  std::string_view folder;  // under the system's programs folder
  std::vector<std::string> arguments;
};

// The stray-process clean-up, in order: the recorded process's tree, the server's executables by
// name, then Python servers by image and command line.
std::vector<CleanupCommand> cleanup_commands(int pid) {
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

bool pause_for(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex lock;
  std::condition_variable_any wake;
  std::unique_lock guard(lock);
  return !wake.wait_for(guard, stop, duration, [] { return false; });
}

std::string end_text(int exit_status) {
#ifndef _WIN32
  if (exit_status > 128) return "(signal " + std::to_string(exit_status - 128) + ")";
#endif
  return "(code de sortie " + std::to_string(exit_status) + ")";
}

std::string server_stopped_page_for(const std::string& language, std::optional<int> exit_status) {
  std::string page = std::string(server_stopped_page) + "?lang=" + (language == "fr" ? "fr" : "en");
  if (!exit_status) return page;
#ifndef _WIN32
  if (*exit_status > 128) return page + "&signal=" + std::to_string(*exit_status - 128);
#endif
  return page + "&code=" + std::to_string(*exit_status);
}

Supervisor::Supervisor(SupervisorOptions options) : options_(std::move(options)) {}

Supervisor::~Supervisor() { finish(); }

void Supervisor::finish() {
  stop_task();
  std::jthread watch;
  {
    std::lock_guard guard(lock_);
    watch = std::move(watch_);
  }
  // Leaving the scope stops it and waits for it.
}

Status Supervisor::start_task(std::function<void(std::stop_token)> task) {
  std::lock_guard guard(lock_);
  if (stopping_) return fail("the host is stopping");
  if (task_running_) return fail("the startup task is still running");
  if (child_ && child_->running()) return fail("the server is running");
  if (child_) (void)child_->wait();  // it has ended: this reaps it at once if the watch did not
  child_.reset();
  server_end_.reset();
  handed_over_ = false;
  if (task_.joinable()) task_.join();  // it has returned: this ends at once
  task_running_ = true;
  try {
    task_ = std::jthread([this, task = std::move(task)](std::stop_token stop) {
      task(stop);
      std::lock_guard done(lock_);
      task_running_ = false;
    });
  } catch (const std::system_error& e) {
    task_running_ = false;
    return fail(std::string("the startup task could not be started: ") + e.what());
  }
  return {};
}

void Supervisor::stop_task() {
  std::jthread task;
  {
    std::lock_guard guard(lock_);
    task = std::move(task_);
  }
  if (task.joinable()) {
    task.request_stop();
    task.join();
  }
}

bool Supervisor::adopt(ChildProcess child, std::string token) {
  std::jthread previous;
  {
    std::lock_guard guard(lock_);
    if (!stopping_) {
      const int pid = child.pid();
      child_ = std::move(child);
      token_ = std::move(token);
      previous = std::move(watch_);
      watch_ = std::jthread([this, pid](std::stop_token stop) {
        if (wait_for_process_end(pid, stop)) server_ended(pid);
      });
      return true;
    }
  }
  // The host is stopping: the server it would have recorded is ended, not left behind.
  (void)child.terminate(1);
  (void)child.wait();
  return false;
}

Status Supervisor::hand_over(std::shared_ptr<shell::Window> main) {
  std::lock_guard guard(lock_);
  if (stopping_) return fail("the host is stopping");
  if (!child_) return fail("no server recorded");
  if (server_end_) return fail("Le serveur s'est arrêté " + *server_end_);
  if (!child_->running()) {
    auto status = child_->wait();
    return fail("Le serveur s'est arrêté " + (status ? end_text(*status) : std::string("(statut inconnu)")));
  }
  handed_over_ = true;
  main_ = std::move(main);
  return {};
}

void Supervisor::server_ended(int pid) {
  std::shared_ptr<shell::Window> main;
  std::string how;
  std::optional<int> exit_status;
  bool shown = false;
  {
    std::lock_guard guard(lock_);
    // Asked for by the shutdown, or a server already replaced: nothing to tell.
    if (stopping_ || !child_ || child_->pid() != pid) return;
    auto status = child_->wait();  // it has ended: this reaps it at once
    if (status) exit_status = *status;
    how = status ? end_text(*status) : std::string("(statut inconnu)");
    server_end_ = how;
    main = main_;
    shown = handed_over_;
  }
  // The page loses the host first, then nobody may take the origin it came from.
  if (main) main->revoke_page_access();
  hold_server_addresses();
  log::err("[FastAPI] Le serveur s'est arrêté " + how);
  // Before the hand-over the splash page tells the failure; after it, the main window does.
  if (main && shown) main->load_page(server_stopped_page_for(settings::load_config().language, exit_status));
}

void Supervisor::hold_server_addresses() {
  std::lock_guard guard(reservations_.lock());
  for (const char* host : {"127.0.0.1", "::1"}) {
    auto addresses = resolve_host_addresses(host);
    if (!addresses) continue;
    for (const auto& address : *addresses) {
      if (reservations_.holds(address, options_.peer.port)) continue;
      // A program that got there first is refused by the peer check of the next page anyway.
      if (auto held = reserve_tcp_port(address, options_.peer.port)) reservations_.add(std::move(*held));
    }
  }
}

void Supervisor::release_server_addresses() {
  std::lock_guard guard(reservations_.lock());
  reservations_.clear();
}

std::string Supervisor::security_token() const {
  std::lock_guard guard(lock_);
  return token_;
}

std::optional<std::string> Supervisor::server_end() const {
  std::lock_guard guard(lock_);
  return server_end_;
}

bool Supervisor::handed_over() const {
  std::lock_guard guard(lock_);
  return handed_over_;
}

bool Supervisor::server_running() const {
  std::lock_guard guard(lock_);
  return child_ && !server_end_ && child_->running();
}

int Supervisor::server_pid() const {
  std::lock_guard guard(lock_);
  return child_ ? child_->pid() : -1;
}

bool Supervisor::stopping() const {
  std::lock_guard guard(lock_);
  return stopping_;
}

void Supervisor::stop() {
  log::out("[App] Fermeture demandée - arrêt du backend...");
  std::optional<ChildProcess> child;
  std::string token;
  {
    std::unique_lock guard(lock_);
    if (stopping_) {
      // Another caller runs the shutdown: this one returns once it is done.
      stop_done_.wait(guard, [this] { return stopped_; });
      return;
    }
    stopping_ = true;
    task_.request_stop();
    watch_.request_stop();
    child = std::move(child_);
    child_.reset();
    token = std::exchange(token_, {});
  }
  if (child) {
    const int pid = child->pid();
    const auto bound = options_.stop.request_timeout;
    (void)http::send(
        {.method = "POST",
         .url = options_.stop.url,
         .headers = {{std::string(contract::source_header), std::string(contract::shutdown_source)},
                     {std::string(contract::token_header), token}},
         .body = {},
         .timeouts = {.connect = bound, .read = bound, .write = bound, .overall = bound}});
    sleep_for(options_.stop.pause);
    // The whole tree: a wrapper, a one-file boot program or the server's workers end with it.
    (void)child->terminate(1);
    (void)child->wait();
    for (const auto& command : cleanup_commands(pid)) {
      std::filesystem::path executable(command.program);
      if (options_.stop.programs_folder)
        executable =
            *options_.stop.programs_folder / command.folder / (std::string(command.program) + ".exe");
      // Hidden and waited for, one after the other, each for a bounded time; their outcome is not
      // looked at, and a missing program is no failure.
      auto program = spawn_process({.executable = executable,
                                    .arguments = command.arguments,
                                    .die_with_parent = false,
                                    .discard_output = true});
      if (!program) continue;
      const auto give_up = std::chrono::steady_clock::now() + options_.stop.cleanup_bound;
      while (program->running() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (program->running()) (void)program->terminate(1);
      (void)program->wait();
    }
    log::out("[App] Backend arrêté");
    child.reset();
  }
  std::lock_guard guard(lock_);
  stopped_ = true;
  stop_done_.notify_all();
}

tl::expected<void, PeerProblem> Supervisor::check_peer() {
  return verify_server_peer(server_pid(), reservations_, options_.peer);
}

}  // namespace ulvetra::backend
