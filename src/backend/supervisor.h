#pragma once
// The one owner of the analysis server: its child process, the startup task's thread, the port
// reservations, the peer check and the backend shutdown. Handlers and commands find it in the
// shell's application state and ask it; it never calls back into them.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "backend/contract.h"
#include "backend/server_peer.h"
#include "platform/app_dir.h"
#include "platform/process.h"
#include "platform/result.h"
#include "shell/shell.h"

namespace ulvetra::backend {

// The per-run security token; never logged, never stored.
struct SecurityToken {
  std::string value;
};

struct StopOptions {
  std::string url{contract::shutdown_url};
  // The whole request, connection included.
  std::chrono::milliseconds request_timeout = contract::shutdown_request_timeout;
  // Between the request and the forced end.
  std::chrono::milliseconds pause = contract::shutdown_grace;
  // Where the clean-up programs are taken from: taskkill there, wmic in its "wbem" folder, so that
  // no program of PATH's folders runs instead; nullopt: found on PATH.
  std::optional<std::filesystem::path> programs_folder = system_programs_folder();
  // Each clean-up program's run; one still running then is ended, so that a wmic that hangs (or a
  // slow WMI service) never holds the close.
  std::chrono::milliseconds cleanup_bound{5000};
};

struct SupervisorOptions {
  StopOptions stop{};
  PeerCheckOptions peer{};
};

class Supervisor;
// Registered in the application state as a shared handle, found again by this type.
using SupervisorHandle = std::shared_ptr<Supervisor>;

class Supervisor {
 public:
  explicit Supervisor(SupervisorOptions options = {});
  // Stops the startup task (its pauses end at once) and joins it; the server is not stopped.
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Runs the task on the supervisor's own thread with a stop token; a finished task is joined
  // first. Fails once the shutdown has begun or while a task still runs.
  Status start_task(std::function<void(std::stop_token)> task);
  // Asks the startup task to stop and waits for it to end.
  void stop_task();
  // The host ends: the startup task and the watch are stopped and joined, so no thread of the
  // supervisor outlives it; the server itself is the shutdown's.
  void finish();

  // Records the started server and watches it for its whole life; false when the shutdown has
  // begun, in which case the server is ended here, not kept.
  // The token is the one the server was started with; the shutdown request carries it.
  bool adopt(ChildProcess child, std::string token = {});
  // The startup task switches the main window to the server. Fails when the shutdown has begun
  // or with the text of the server's end when it has already ended. From then on, a server that
  // ends unasked takes the page API from the window's page at once.
  Status hand_over(std::shared_ptr<shell::Window> main = nullptr);
  bool handed_over() const;
  // Whether a server is recorded and still runs.
  bool server_running() const;
  // How the server ended without being asked to ("(code de sortie 3)"); nullopt while none did.
  std::optional<std::string> server_end() const;
  // The token of the server recorded last, empty before the first; never logged.
  std::string security_token() const;
  // Frees the server's addresses for a new server to bind; the peer check takes them again.
  void release_server_addresses();
  // The recorded server's pid, -1 when none.
  int server_pid() const;

  // The backend shutdown: the request, the pause, the forced end and the clean-up commands, none
  // of them under the lock. A second call waits for the first to end and stops nothing more.
  void stop();
  bool stopping() const;

  // Whether the server's port is answered by the server's own process tree alone; free addresses
  // are held by the host for the rest of the run.
  tl::expected<void, PeerProblem> check_peer();

 private:
  // Run by the watch when the server ends: unasked, the page loses the host and the server's
  // addresses are held so that nobody else can serve its origin.
  void server_ended(int pid);
  void hold_server_addresses();

  SupervisorOptions options_;
  mutable std::mutex lock_;
  std::condition_variable stop_done_;
  std::optional<ChildProcess> child_;
  std::string token_;  // the recorded server's; never logged
  bool stopping_ = false;
  bool stopped_ = false;
  bool handed_over_ = false;
  std::shared_ptr<shell::Window> main_;
  std::optional<std::string> server_end_;
  PortReservations reservations_;
  std::jthread watch_;
  std::jthread task_;
  bool task_running_ = false;
};

// Sleeps for the duration or until a stop is requested; false when stopped.
bool pause_for(std::stop_token stop, std::chrono::milliseconds duration);

// "(code de sortie 3)" or "(signal 9)": how a server ended, for the user.
std::string end_text(int exit_status);

// The host's page shown in the main window when the server ended after the hand-over.
inline constexpr std::string_view server_stopped_page = "server_stopped.html";
// "server_stopped.html?lang=en&signal=9": the page in the language, told how the server ended.
std::string server_stopped_page_for(const std::string& language, std::optional<int> exit_status);

}  // namespace ulvetra::backend
