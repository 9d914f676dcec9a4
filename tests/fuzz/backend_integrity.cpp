// backend.manifest.json and the server executable on a scratch installation. Input: one layout
// byte (which executable and manifest candidates exist), then the manifest text, a NUL byte and
// the executable's bytes; "@SHA256@" in the manifest stands for the bytes' true digest, so that
// the verified path is reached too. The check verifies exactly when the manifest's "sha256"
// string equals the digest computed here with OpenSSL; otherwise it fails with one of the fixed
// messages, or skips when there is no executable.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/integrity.h"
#include "support/log_capture.h"
#include "support/property.h"
#include "support/reference_json.h"
#include "support/scratch_dir.h"

namespace {

using ulvetra::backend::IntegrityOutcome;
using namespace ulvetra::fuzz;

constexpr std::string_view kBackendName = "ulvetra_backend";
// Indexed by the low two bits of the layout byte, so 0 to 2 pick an entry and 3 stays free for "no
// executable".
const char* const kExecutables[] = {
    "binaries/ulvetra_backend-x86_64-pc-windows-msvc.exe",
    "ulvetra_backend-x86_64-pc-windows-msvc.exe",
    "ulvetra_backend.exe",
};

// Writes each byte as two lowercase digits, high half first: 0x0a becomes "0a", and the 32 digest
// bytes become 64 characters. An OpenSSL failure aborts, as there would be no digest to compare
// with.
std::string openssl_sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) std::abort();
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(hex[digest[i] >> 4]);
    text.push_back(hex[digest[i] & 15]);
  }
  return text;
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty: it would match at every position and the loop
// would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One folder serves all runs in the process, which is why it is cleared before each layout is
  // written.
  static const ScratchDir app("integrity");
  if (size == 0) return 0;
  const unsigned layout = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Without a NUL byte the whole rest is the manifest and the executable is empty; an empty
  // executable is still written and has a digest of its own.
  const size_t split = rest.find('\0');
  const std::string_view executable = split == std::string_view::npos ? "" : rest.substr(split + 1);
  const std::string digest = openssl_sha256_hex(executable);
  const std::string manifest = replace_all(std::string(rest.substr(0, split)), "@SHA256@", digest);

  // For example, layout 6 (binary 0110) picks entry 2, ulvetra_backend.exe, and puts the manifest
  // under resources. Adding 8 leaves the manifest out, and the resources bit then has no effect.
  const unsigned executable_at = layout & 3;  // 3: no executable
  const bool manifest_in_resources = (layout & 4) != 0;
  const bool manifest_present = (layout & 8) == 0;
  app.clear();
  if (executable_at < 3) app.write(kExecutables[executable_at], executable);
  if (manifest_present)
    app.write(manifest_in_resources ? "resources/backend.manifest.json" : "backend.manifest.json", manifest);

  const ulvetra::backend::Installation installation{
      .app_dir = app.path(), .backend_name = std::string(kBackendName), .edition_id = "ulvetra"};
  // The capture has to exist before the check runs, or its output would be missed.
  LogCapture log;
  const IntegrityOutcome outcome = ulvetra::backend::verify_backend_integrity(installation);
  const std::string out = log.out();
  const std::string err = log.err();

  // This case comes first because a missing executable means a skip whatever the manifest holds,
  // even when there is none.
  if (executable_at == 3) {
    expect(outcome.kind == IntegrityOutcome::Kind::skipped, "no executable: the check is skipped");
    expect(err == "[Integrity] Binaire non trouvé pour vérification — délégué à start_fastapi_server\n",
           "the skip line", err);
    return 0;
  }
  expect(err.empty(), "the check itself writes nothing to standard error", err);
  const bool verified = outcome.kind == IntegrityOutcome::Kind::verified;
  if (!manifest_present) {
    expect(outcome.kind == IntegrityOutcome::Kind::failed &&
               outcome.message == "[Integrity] backend.manifest.json introuvable.\n  Cherché dans :\n    " +
                                      (app / "backend.manifest.json").string() + "\n    " +
                                      (app / "resources" / "backend.manifest.json").string() +
                                      "\n  Réinstallez Ulvetra.",
           "no manifest: the not-found message naming both places", outcome.message);
    return 0;
  }

  // The expected result comes from a separate parse of the same text. The tests run in this order
  // because only an object can be asked for a key, and only a string can be compared with the
  // digest.
  const auto document = reference_parse(manifest);
  const bool has_sha256 =
      document && document->is_object() && document->contains("sha256") && (*document)["sha256"].is_string();
  // The comparison is exact, so the right digest in uppercase counts as a mismatch.
  if (has_sha256 && (*document)["sha256"].get<std::string>() == digest) {
    expect(verified, "a manifest holding the executable's digest verifies", outcome.message);
    // The line shows just the first 16 of the 64 digits.
    expect(out == "[Integrity] Backend vérifié : " + digest.substr(0, 16) + "\n", "the verified line", out);
    return 0;
  }
  expect(outcome.kind == IntegrityOutcome::Kind::failed, "anything but the true digest fails");
  expect(out.empty(), "no verified line for a failed check", out);
  const std::string& message = outcome.message;
  // The order of these branches sets which message wins: encoding before syntax, syntax before the
  // field, the field before its value.
  if (!valid_utf8(manifest)) {
    expect(message == "[Integrity] Lecture manifest : stream did not contain valid UTF-8",
           "a manifest that is not UTF-8 cannot be read", message);
  } else if (!document) {
    // The reader's wording is left open, but some text must follow the prefix.
    expect(message.starts_with("[Integrity] Manifest JSON invalide : ") &&
               message.size() > std::string_view("[Integrity] Manifest JSON invalide : ").size(),
           "a manifest that is not JSON: the reader's text", message);
  } else if (!has_sha256) {
    // Reached by JSON that is not an object, such as [], and by a value of another type, such as
    // {"sha256": 5}.
    expect(message == "[Integrity] Champ sha256 absent", "no string \"sha256\"", message);
  } else {
    // The manifest's string is expected back unchanged, whatever its length or case: {"sha256":
    // "AB"} must give "Attendu : AB".
    expect(message == "[Integrity] HASH INVALIDE — backend modifié ou corrompu.\n  Attendu : " +
                          (*document)["sha256"].get<std::string>() + "\n  Calculé : " + digest,
           "the mismatch message, the manifest's text first and the true digest second", message);
  }
  return 0;
}
