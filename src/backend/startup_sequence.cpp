/*
 * Brings the analysis server up on the supervisor's thread and moves the user from the splash page
 * to the server's page. First start and restart both build a StartupInputs and pass a closure to
 * start_task, which ends in run_startup_sequence. There the child is adopted before polling, the
 * port's owner is checked after the health reply, and hand_over comes last before the window is
 * shown. Failures along the way go to the splash page and the log, then end the task.
 */
#include "backend/startup_sequence.h"

#include "backend/integrity.h"
#include "backend/launcher.h"
#include "backend/security_token.h"
#include "platform/json.h"
#include "platform/log.h"
#include "settings/config_store.h"

namespace ulvetra::backend {
namespace {

// Event payloads are the JSON text of one string.
void emit_text(shell::Window& window, const char* event, const std::string& text) {
  window.emit(event, to_compact_json(Json(text)));
}

// A minimal system without a hosts file: the server may be up, but nothing can name it.
std::string unresolved_text(const std::string& url, const http::Error& error) {
  // With scheme http and host localhost, from is 7 and to is 16, the colon or slash after the
  // name. Without a scheme the host starts at 0; without a delimiter it runs to the end of the
  // string.
  const auto from = url.find("://") == std::string::npos ? 0 : url.find("://") + 3;
  const auto to = url.find_first_of(":/", from);
  const std::string host = url.substr(from, to == std::string::npos ? std::string::npos : to - from);
  // Drops a leading copy of the URL and its two-character separator, leaving just the cause inside
  // the parentheses.
  const std::string reason =
      error.text.starts_with(url + ": ") ? error.text.substr(url.size() + 2) : error.text;
  return "Le nom « " + host + " » n'a pas pu être résolu (" + reason + ")";
}

}  // namespace

// Worst case is about probes times the overall probe timeout plus the pause. With zero probes the
// time-out text is returned at once.
Status wait_for_backend_ready(shell::Window& splash, const StartupOptions& options, std::stop_token stop) {
  for (int n = 1; n <= options.probes; ++n) {
    emit_text(splash, "loading-status",
              "Démarrage du serveur... (" + std::to_string(n) + "/" + std::to_string(options.probes) + ")");
    // Any other status counts as not ready yet, just like a refused connection, and leads to
    // another probe.
    auto reply = http::send({.method = "GET", .url = options.health_url, .timeouts = options.probe_timeouts});
    if (reply && reply->status == contract::health_ready_status) return {};
    if (!reply && reply.error().kind == http::ErrorKind::resolve)
      return fail(unresolved_text(options.health_url, reply.error()));
    if (!pause_for(stop, options.pause)) return fail("stopped");
  }
  return fail(std::string(startup_timeout_text));
}

Status start_startup_sequence(StartupInputs inputs, StartupOptions options) {
  Supervisor* supervisor = inputs.supervisor;
  // The closure owns inputs and options because this function returns while the task may still be
  // running.
  return supervisor->start_task([inputs = std::move(inputs), options = std::move(options)](
                                    std::stop_token stop) { run_startup_sequence(inputs, options, stop); });
}

Status restart_startup_sequence(Supervisor& supervisor, std::shared_ptr<shell::Window> main,
                                StartupOptions options) {
  if (!main) return fail("no main window");
  // start_task clears this value, so a repeated request is refused until the new server has ended
  // too.
  if (!supervisor.server_end()) return fail("the server has not stopped");
  auto token = generate_security_token();
  if (!token) return fail("the security token could not be generated: " + token.error());
  log::out("[Security] Token de securite genere");
  const settings::AppConfig config = settings::load_config();
  StartupInputs inputs{.splash = main,
                       .main = main,
                       .language = config.language,
                       .security_token = std::move(*token),
                       .network_mode = config.network_mode,
                       .supervisor = &supervisor};
  // Releasing inside the task keeps the addresses reserved when start_task refuses; it must
  // precede the launch.
  return supervisor.start_task(
      [inputs = std::move(inputs), options = std::move(options)](std::stop_token stop) {
        // The addresses held since the death are the new server's to bind.
        inputs.supervisor->release_server_addresses();
        run_startup_sequence(inputs, options, stop);
      });
}

void run_startup_sequence(StartupInputs inputs, const StartupOptions& options, std::stop_token stop) {
  shell::Window& splash = *inputs.splash;
  emit_text(splash, "set-language", inputs.language);
  emit_text(splash, "loading-status", "Initialisation d'Ulvetra...");
  emit_text(splash, "loading-status", "Démarrage du serveur...");

  // Resolved once, so the check and the launch use the same installation.
  const Installation installation = options.installation ? *options.installation : current_installation();
  auto integrity = verify_backend_integrity(installation);
  if (integrity.kind == IntegrityOutcome::Kind::failed) {
    log::err(integrity.message);
    emit_text(splash, "loading-error", integrity.message);
    return;
  }

  auto child = start_fastapi_server(inputs.security_token, inputs.network_mode, installation);
  if (!child) {
    emit_text(splash, "loading-error", "Impossible de démarrer le serveur: " + child.error());
    log::err("Erreur au lancement de FastAPI: " + child.error());
    return;
  }
  Supervisor& supervisor = *inputs.supervisor;
  // Adopting before the poll lets a shutdown during the poll find and end the child. On false,
  // adopt has already ended it.
  if (!supervisor.adopt(std::move(*child), inputs.security_token)) return;

  auto ready = wait_for_backend_ready(splash, options, stop);
  // A stop outranks the poll's result, so neither an error nor a ready text is shown.
  if (stop.stop_requested()) return;
  if (!ready) {
    emit_text(splash, "loading-error", ready.error());
    log::err("Erreur au démarrage du serveur: " + ready.error());
    return;
  }

  // Only the tree this host started may get the main window, its page API and the relays.
  if (auto peer = supervisor.check_peer(); !peer) {
    const std::string text = splash_text(peer.error());
    emit_text(splash, "loading-error", text);
    log::err("Erreur au démarrage du serveur: " + text);
    return;
  }

  emit_text(splash, "loading-status", "Serveur prêt !");
  emit_text(splash, "loading-status", "Chargement de l'interface...");
  // Navigation starts before the settle pause, giving the page time to load before the window is
  // shown.
  inputs.main->eval(std::string(navigation_script));
  if (!pause_for(stop, options.settle)) return;  // the user closed the splash window meanwhile
  // Checks again that the server is alive. Once this succeeds, the supervisor's watch reports a
  // later end on the main window.
  if (auto handed = supervisor.hand_over(inputs.main); !handed) {
    if (supervisor.stopping()) return;
    // The server ended in the settle delay: its page is not shown as if it were there.
    emit_text(splash, "loading-error", handed.error());
    log::err("Erreur au démarrage du serveur: " + handed.error());
    return;
  }
  // A restart shows its texts on the main window itself, which stays.
  if (inputs.splash != inputs.main) splash.close();
  inputs.main->show();
  inputs.main->focus();
}

}  // namespace ulvetra::backend
