#pragma once
// The URLs of the host's local-file scheme: "ulvetra-file://localhost/<seal>/<path>" (an engine
// that serves them under an origin of its own gives that origin instead), the path absolute and
// percent-encoded as one segment, the seal a keyed digest (HMAC-SHA-256) of that
// path under a key drawn once per run. Only the page object hands URLs out, and a URL opens only
// the file it was made for: a page that holds one (an iframe it was given to) cannot name
// another file, nor learn whether one exists.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace ulvetra::shell::functions {

inline constexpr std::string_view file_scheme = "ulvetra-file";
inline constexpr std::string_view file_origin = "ulvetra-file://localhost";

class FileUrls {
 public:
  // The key of the seals, any text, its bytes taken as the HMAC key; the origin the URLs start with.
  explicit FileUrls(std::string capability, std::string origin = std::string(file_origin))
      : capability_(std::move(capability)), origin_(std::move(origin)) {}
  // A key of 256 bits from the system's secure source, as 64 hex digits.
  static Result<FileUrls> with_fresh_capability(std::string origin = std::string(file_origin));

  const std::string& origin() const { return origin_; }

  // The URL of a path, made absolute against the working folder.
  Result<std::string> url_of(const std::filesystem::path& path) const;
  // The path named by a request's URL path ("/<seal>/<encoded path>"); nothing when the seal is
  // not this run's for that very path, or the path is not one this form makes. The seal is
  // checked before anything else is made of the path.
  std::optional<std::filesystem::path> path_of(std::string_view url_path) const;

 private:
  std::string capability_;
  std::string origin_;
};

// The seal of a path: HMAC-SHA-256 under the key, as 64 lowercase hex digits.
std::string seal_of(std::string_view key, std::string_view path);

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX.
std::string percent_encode(std::string_view bytes);
// Nothing for a malformed escape or a NUL, encoded or not.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace ulvetra::shell::functions
