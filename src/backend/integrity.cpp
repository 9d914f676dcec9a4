/*
 * Compares the SHA-256 of the installed server executable with the one in the manifest. It settles
 * on the first existing executable, then on the first existing manifest, reads the expected digest
 * and only then hashes the executable. A step that fails ends the check with a text for the user,
 * while a missing executable gives skipped.
 */
#include "backend/integrity.h"

#include "backend/contract.h"
#include "backend/file_digest.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/path_text.h"

namespace ulvetra::backend {
namespace {

IntegrityOutcome failed(std::string message) { return {IntegrityOutcome::Kind::failed, std::move(message)}; }

}  // namespace

IntegrityOutcome verify_backend_integrity(const Installation& installation) {
  const auto& app = installation.app_dir;
  const std::filesystem::path executables[] = {
      app / "binaries" / installation.target_triple_file_name(),
      app / installation.target_triple_file_name(),
      app / installation.plain_file_name(),
  };
  // Points into the local array, so it is valid until the function returns; null means that no
  // candidate exists.
  const std::filesystem::path* executable = nullptr;
  for (const auto& candidate : executables) {
    if (path_exists(candidate)) {
      executable = &candidate;
      break;
    }
  }
  // Not a failure here: the launcher reports a missing executable itself. From this point on, a
  // missing or unreadable manifest does fail the check.
  if (executable == nullptr) {
    log::err("[Integrity] Binaire non trouvé pour vérification — délégué à start_fastapi_server");
    return {IntegrityOutcome::Kind::skipped, {}};
  }

  const std::filesystem::path manifests[] = {
      app / contract::manifest_file_name,
      app / "resources" / contract::manifest_file_name,
  };
  const std::filesystem::path* manifest = nullptr;
  for (const auto& candidate : manifests) {
    if (path_exists(candidate)) {
      manifest = &candidate;
      break;
    }
  }
  if (manifest == nullptr) {
    return failed("[Integrity] backend.manifest.json introuvable.\n  Cherché dans :\n    " +
                  path_to_utf8(manifests[0]) + "\n    " + path_to_utf8(manifests[1]) +
                  "\n  Réinstallez Ulvetra.");
  }

  auto text = read_text_file(*manifest, settings_file_limits);
  if (!text) return failed("[Integrity] Lecture manifest : " + text.error());
  auto document = parse_json(*text);
  if (!document) return failed("[Integrity] Manifest JSON invalide : " + document.error());
  // The order matters: sha256 is looked up only in an object that holds it, and its type is tested
  // before get.
  if (!document->is_object() || !document->contains("sha256") || !(*document)["sha256"].is_string()) {
    return failed("[Integrity] Champ sha256 absent");
  }
  const std::string expected = (*document)["sha256"].get<std::string>();

  auto digest = digest_file(*executable);
  if (!digest) {
    const char* stage = digest.error().stage == FileDigestError::Stage::open ? "Ouverture" : "Lecture";
    return failed("[Integrity] " + std::string(stage) + " binaire : " + digest.error().text);
  }
  // to_hex writes 64 lowercase digits and the comparison is exact, so the manifest must use
  // lowercase without spaces.
  const std::string computed = to_hex(*digest);
  if (computed != expected) {
    return failed("[Integrity] HASH INVALIDE — backend modifié ou corrompu.\n  Attendu : " + expected +
                  "\n  Calculé : " + computed);
  }
  log::out("[Integrity] Backend vérifié : " + computed.substr(0, 16));
  return {IntegrityOutcome::Kind::verified, {}};
}

}  // namespace ulvetra::backend
