#pragma once
// File operations of the host, each opening and closing within one call. Errors carry the
// system error text.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace ulvetra {

// "Exists": the file system reports an entry for the path, following links (a folder counts).
bool path_exists(const std::filesystem::path& path);

Result<std::string> read_file_bytes(const std::filesystem::path& path);
// The whole file as UTF-8 text; invalid UTF-8 gives "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

// Creates or truncates the file and writes the bytes; parents are not created.
Status write_file(const std::filesystem::path& path, std::string_view bytes);
// Writes a temporary file in the same folder, flushes it to disk and renames it over the path,
// so readers see the old or the new content, never a truncated one.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and its missing parents (named apart from std::filesystem::create_directories,
// which argument-dependent lookup would otherwise make ambiguous).
Status make_directories(const std::filesystem::path& path);

}  // namespace ulvetra
