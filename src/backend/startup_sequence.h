#pragma once
// The startup task: integrity check, launch, health poll and hand-over to the main window, with
// the splash page kept informed.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "backend/contract.h"
#include "backend/installation.h"
#include "backend/supervisor.h"
#include "platform/http.h"
#include "shell/shell.h"

namespace ulvetra::backend {

namespace script_parts {
inline constexpr std::string_view open = "window.location.replace('";
inline constexpr std::string_view close = "')";
}  // namespace script_parts
inline constexpr std::string_view navigation_script =
    joined_text<script_parts::open, contract::root_url, script_parts::close>;
inline constexpr std::chrono::milliseconds handover_settle{800};
inline constexpr std::string_view startup_timeout_text =
    "Le serveur n'a pas pu démarrer dans le temps imparti";

struct StartupInputs {
  std::shared_ptr<shell::Window> splash{};
  std::shared_ptr<shell::Window> main{};
  std::string language{};
  std::string security_token{};
  std::string network_mode{};
  // Owns the task's thread, so it outlives the task.
  Supervisor* supervisor = nullptr;
};

struct StartupOptions {
  int probes = contract::health_probe_count;
  std::chrono::milliseconds pause = contract::health_probe_pause;
  std::chrono::milliseconds settle = handover_settle;
  std::string health_url{contract::health_url};
  // Bounds each probe, so a server that accepts and never answers cannot hold the splash page.
  http::Timeouts probe_timeouts{.connect = std::chrono::seconds(5),
                                .read = std::chrono::seconds(5),
                                .write = std::chrono::seconds(5),
                                .overall = std::chrono::seconds(5)};
  // nullopt: the running host's installation.
  std::optional<Installation> installation{};
};

// Runs the whole sequence on the calling thread; a stop request ends it quietly at its next step
// or pause.
void run_startup_sequence(StartupInputs inputs, const StartupOptions& options = {},
                          std::stop_token stop = {});

// Runs the sequence on the supervisor's thread.
Status start_startup_sequence(StartupInputs inputs, StartupOptions options = {});

// The server ended after the hand-over and the user asks for another: the sequence again with a
// new token, its texts shown on the main window's page (where the user is looking), and the
// hand-over to the new server. Fails while a server or a startup task runs.
Status restart_startup_sequence(Supervisor& supervisor, std::shared_ptr<shell::Window> main,
                                StartupOptions options = {});

// Probes the health URL until it answers 200, reporting each probe on the splash page; fails
// with the time-out text after the last probe and its pause, or at once when the URL's host name
// has no address ("Le nom « localhost » n'a pas pu être résolu (...)"): no probe can succeed.
Status wait_for_backend_ready(shell::Window& splash, const StartupOptions& options = {},
                              std::stop_token stop = {});

}  // namespace ulvetra::backend
