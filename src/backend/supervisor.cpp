#include "backend/supervisor.h"

#include <condition_variable>
#include <vector>

#include "platform/http.h"
#include "platform/log.h"
#include "platform/time.h"

namespace ulvetra::backend {

namespace {

struct CleanupCommand {
  std::string_view program;
  std::vector<std::string> arguments;
};

// The stray-process clean-up, in order: the recorded process's tree, the server's executables by
// name, then Python servers by image and command line.
std::vector<CleanupCommand> cleanup_commands(int pid) {
  std::vector<CleanupCommand> commands{{"taskkill", {"/F", "/T", "/PID", std::to_string(pid)}}};
  for (auto image : contract::stray_backend_images)
    commands.push_back({"taskkill", {"/F", "/IM", std::string(image)}});
  for (auto image : contract::stray_python_images) {
    commands.push_back({"wmic",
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

Supervisor::Supervisor(SupervisorOptions options) : options_(std::move(options)) {}

Supervisor::~Supervisor() { stop_task(); }

Status Supervisor::start_task(std::function<void(std::stop_token)> task) {
  std::lock_guard guard(lock_);
  if (stopping_) return fail("the host is stopping");
  if (task_running_) return fail("the startup task is still running");
  if (child_ && child_->running()) return fail("the server is running");
  if (child_) {
    (void)child_->wait();  // it has ended: this reaps it at once
    child_.reset();
  }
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

bool Supervisor::adopt(ChildProcess child) {
  {
    std::lock_guard guard(lock_);
    if (!stopping_) {
      child_ = std::move(child);
      return true;
    }
  }
  // The host is stopping: the server it would have recorded is ended, not left behind.
  (void)child.terminate(1);
  (void)child.wait();
  return false;
}

Status Supervisor::hand_over() {
  std::lock_guard guard(lock_);
  if (stopping_) return fail("the host is stopping");
  if (!child_) return fail("no server recorded");
  if (!child_->running()) {
    auto status = child_->wait();
    return fail("Le serveur s'est arrêté " + (status ? end_text(*status) : std::string("(statut inconnu)")));
  }
  handed_over_ = true;
  return {};
}

bool Supervisor::handed_over() const {
  std::lock_guard guard(lock_);
  return handed_over_;
}

bool Supervisor::server_running() const {
  std::lock_guard guard(lock_);
  return child_ && child_->running();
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
  {
    std::unique_lock guard(lock_);
    if (stopping_) {
      // Another caller runs the shutdown: this one returns once it is done.
      stop_done_.wait(guard, [this] { return stopped_; });
      return;
    }
    stopping_ = true;
    task_.request_stop();
    child = std::move(child_);
    child_.reset();
  }
  if (child) {
    const int pid = child->pid();
    const auto bound = options_.stop.request_timeout;
    (void)http::send(
        {.method = "POST",
         .url = options_.stop.url,
         .headers = {{std::string(contract::source_header), std::string(contract::shutdown_source)}},
         .body = {},
         .timeouts = {.connect = bound, .read = bound, .write = bound, .overall = bound}});
    sleep_for(options_.stop.pause);
    // The whole tree: a wrapper, a one-file boot program or the server's workers end with it.
    (void)child->terminate(1);
    (void)child->wait();
    for (const auto& command : cleanup_commands(pid)) {
      // Hidden and waited for, one after the other; their outcome is not looked at.
      auto program = spawn_process({.executable = command.program,
                                    .arguments = command.arguments,
                                    .die_with_parent = false,
                                    .discard_output = true});
      if (program) (void)program->wait();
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
