#pragma once
// File operations of the host, each opening and closing within one call. Errors carry the
// system error text.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace ulvetra {

// "Exists": the file system reports an entry for the path, following links (a folder counts).
// A path holding a NUL character names nothing.
bool path_exists(const std::filesystem::path& path);

// What a read accepts beyond "a file that can be opened".
struct ReadLimits {
  // Only a regular file, after following links. A folder fails with "Is a directory (os error
  // 21)", a FIFO, device or socket with "Invalid argument (os error 22)", at once: no waiting
  // for a FIFO's writer, no reading a device that never ends.
  bool regular_only = false;
  // A longer file is refused with "File too large (os error 27)".
  size_t max_bytes = SIZE_MAX;
};

// For the host's own settings files (the edition profile, config.json and its bundle, the
// integrity manifest, the registry hive), which are small and written by installers and users.
inline constexpr ReadLimits settings_file_limits{.regular_only = true, .max_bytes = size_t{1} << 20};

// The functions below refuse a path holding a NUL character, which the system would cut short.

Result<std::string> read_file_bytes(const std::filesystem::path& path, const ReadLimits& limits = {});
// The whole file as UTF-8 text; invalid UTF-8 gives "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path, const ReadLimits& limits = {});

// What a reader learns of a path by opening it for reading: a regular file and its size, or
// something else that reads (a FIFO, a pipe, a device) with no size known. A folder fails ("Is a
// directory (os error 21)" on POSIX, ERROR_DIRECTORY_NOT_SUPPORTED on Windows). Opening never
// waits for a FIFO's writer.
struct ReadableFile {
  bool regular = false;
  uintmax_t size = 0;  // regular files only
};
Result<ReadableFile> probe_readable_file(const std::filesystem::path& path);

// Writes the bytes to a new file beside the path, flushed, then renamed over it, so that a failure
// (a full disk) leaves an existing file as it was and no new file behind. An existing file keeps
// its permission bits; a symbolic link is followed and its target replaced, the link kept. A
// FIFO, a device or a dangling link is written in place, as is a file whose folder takes no new
// entry. Parents are not created.
Status write_file(const std::filesystem::path& path, std::string_view bytes);
// Copies a regular file's bytes to `to` the way write_file writes: a new `to` gets the source's
// permission bits (rwx for owner, group and others), an existing one keeps its own. A folder as `from` fails
// with EISDIR (ERROR_DIRECTORY_NOT_SUPPORTED on Windows), any other file that is not regular with EINVAL.
Status copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);
// Writes a temporary file in the same folder, flushes it to disk and renames it over the path,
// so readers see the old or the new content, never a truncated one.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// A settings file that another program may hold open (an editor, a virus scanner, a sync client):
// replaced as write_file_atomic does; where the system refuses the replace because the file is
// open elsewhere (Windows, without FILE_SHARE_DELETE), retried briefly, then written in place.
Status write_settings_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and its missing parents (named apart from std::filesystem::create_directories,
// which argument-dependent lookup would otherwise make ambiguous).
Status make_directories(const std::filesystem::path& path);

}  // namespace ulvetra
