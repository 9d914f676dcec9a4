#pragma once
// The file-system group of the page functions. A relative path is taken from the host's working
// folder. Every failure reads "<what> <quoted path>: <system error text>".
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/result.h"

namespace ulvetra::shell::functions {

using Path = std::filesystem::path;

// "cannot read \"/tmp/a b\": ", the start of every failure of a call on that path.
std::string failure_prefix(std::string_view what, const Path& path);

// [{name, isFile, isDirectory, isSymlink}], by name; a link is described, not followed.
Result<Json> read_dir(const Path& path);
// Replaces an existing target, as a copy on the desktop does when the user agrees, by a new file
// renamed over it: a failure leaves the target as it was.
Status copy_file(const Path& from, const Path& to);
// Without recursive, the parent must exist and the folder must not.
Status make_dir(const Path& path, bool recursive);
// Without recursive, the folder must be empty; a file or a link is never removed as a folder.
Status delete_dir(const Path& path, bool recursive);
// A folder is refused.
Status delete_file(const Path& path);
Status rename_path(const Path& from, const Path& to);
// Follows links; a path that cannot be looked at (no permission) fails rather than answering no.
Result<bool> path_exists(const Path& path);

// What readFile and readTextFile take from a FIFO or a device, which may never end; one byte more
// makes the read fail with EFBIG.
inline constexpr uintmax_t special_file_read_limit = uintmax_t{64} << 20;

// Before a read: a file that opens for reading, with its size when it is a regular one.
Result<ReadableFile> probe_for_read(const Path& path);
Status write_bytes(const Path& path, std::string_view bytes);

}  // namespace ulvetra::shell::functions
