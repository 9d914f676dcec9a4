#pragma once
// The URLs of the host's local-file scheme: "ulvetra-file://localhost/<capability>/<path>", the
// path absolute and percent-encoded as one segment. The capability is drawn once per run and only
// the page object hands it out, so a page the host never admitted (an iframe of another origin)
// cannot name a file.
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
  explicit FileUrls(std::string capability) : capability_(std::move(capability)) {}
  // A capability of 256 bits from the system's secure source, as 64 hex digits.
  static Result<FileUrls> with_fresh_capability();

  // The URL of a path, made absolute against the working folder.
  Result<std::string> url_of(const std::filesystem::path& path) const;
  // The path named by a request's URL path ("/<capability>/<encoded path>"); nothing when the
  // capability is not this run's or the path is not one this form makes.
  std::optional<std::filesystem::path> path_of(std::string_view url_path) const;

 private:
  std::string capability_;
};

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX.
std::string percent_encode(std::string_view bytes);
// Nothing for a malformed escape or a NUL, encoded or not.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace ulvetra::shell::functions
