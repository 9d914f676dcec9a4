/*
 * Turns a fixed table of places into one started server process. The table order decides: each row
 * is resolved against the application directory and the edition's file names, the first file that
 * exists is logged and spawned, and the result of that start goes back to the caller, success or
 * not. Only when no row matches does the search itself report an error.
 */
#include "backend/launcher.h"

#include "backend/contract.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/quote.h"

namespace ulvetra::backend {
namespace {

// Stands for a name known only at run time, because it contains the edition's backend_name; this
// keeps the table constexpr.
enum class FileName { target_triple, plain };

struct Candidate {
  std::string_view folder;  // relative to the application directory
  FileName file;
  LaunchMode mode;
  // Can differ from folder: the onefile rows in "binaries" run in the application directory
  // itself, since the empty part joins to it.
  std::string_view working_directory;  // relative to the application directory
};

// Searched in this order; the first existing one is started.
constexpr Candidate candidates[] = {
    {"binaries/backend", FileName::target_triple, LaunchMode::standalone, "binaries/backend"},
    {"binaries/backend", FileName::plain, LaunchMode::standalone_legacy, "binaries/backend"},
    {"resources/binaries/backend", FileName::target_triple, LaunchMode::standalone,
     "resources/binaries/backend"},
    {"resources/binaries/backend", FileName::plain, LaunchMode::standalone_legacy,
     "resources/binaries/backend"},
    {"backend", FileName::target_triple, LaunchMode::standalone, "backend"},
    {"backend", FileName::plain, LaunchMode::standalone_legacy, "backend"},
    {"", FileName::target_triple, LaunchMode::onefile, ""},
    {"binaries", FileName::target_triple, LaunchMode::onefile, ""},
    {"", FileName::plain, LaunchMode::onefile, ""},
    {"binaries", FileName::plain, LaunchMode::onefile, ""},
};

void log_mode(LaunchMode mode, const std::filesystem::path& folder, const std::filesystem::path& executable) {
  switch (mode) {
    case LaunchMode::standalone:
      log::out("[FastAPI] Mode STANDALONE detecte: " + quoted_path(folder));
      log::out("[FastAPI] Lancement backend: " + quoted_path(executable));
      break;
    case LaunchMode::standalone_legacy:
      log::out("[FastAPI] Mode STANDALONE (legacy) detecte: " + quoted_path(folder));
      break;
    case LaunchMode::onefile:
      log::out("[FastAPI] Mode ONEFILE detecte: " + quoted_path(executable));
      break;
  }
}

}  // namespace

Result<ChildProcess> start_fastapi_server(const std::string& security_token, const std::string& network_mode,
                                          const Installation& installation) {
  const auto& app = installation.app_dir;
  log::out("[FastAPI] Repertoire application: " + quoted_path(app));
  log::out("[FastAPI] Mode PRODUCTION (release build)");

  for (const auto& candidate : candidates) {
    const auto folder = join(app, candidate.folder);
    const auto executable =
        folder / (candidate.file == FileName::target_triple ? installation.target_triple_file_name()
                                                            : installation.plain_file_name());
    // Existence alone decides. With both names present in "backend" and nothing in the earlier
    // folders, the target_triple file starts as standalone and the plain one is not reached.
    if (!path_exists(executable)) continue;
    log_mode(candidate.mode, folder, executable);
    // The token travels in the child's environment, not on a command line, and the edition id
    // comes from the same installation as the file name.
    return spawn_process({.executable = executable,
                          .working_directory = join(app, candidate.working_directory),
                          .extra_env = {{contract::env_security_token, security_token},
                                        {contract::env_network_mode, network_mode},
                                        {contract::env_edition, installation.edition_id}}});
  }

  std::string text = "Backend introuvable (ni standalone ni onefile) dans " + quoted_path(app);
  log::err("[ERREUR] " + text);
  return fail(std::move(text));
}

}  // namespace ulvetra::backend
