/*
 * Carries out the file-system calls on paths and turns their failures into texts that name the
 * operation, the path or paths, and the system's reason. The functions share no state. Those that
 * call the library themselves first deal with a NUL in the path, then check the kind of entry
 * where the library would be too lenient or unclear, and use the overloads that give an error
 * code. The read probe and the write leave the work to platform helpers and put the prefix before
 * their errors.
 */
#include "shell/functions/file_system.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/errors.h"
#include "platform/path_checks.h"
#include "platform/quote.h"

namespace ulvetra::shell::functions {

namespace fs = std::filesystem;

namespace {

using platform_detail::holds_nul;
using platform_detail::nul_in_path_text;

tl::unexpected<std::string> failure(std::string_view what, const Path& path, const std::string& text) {
  return fail(failure_prefix(what, path) + text);
}

// Goes through the text overload, so a failure on one path has the same shape whether it began as
// a code or as a text.
tl::unexpected<std::string> failure(std::string_view what, const Path& path, int code) {
  return failure(what, path, system_error_text(code));
}

std::string pair_of(const Path& from, const Path& to) { return quoted_path(from) + " to " + quoted_path(to); }

// The system's error texts of a call on two paths: "cannot copy \"a\" to \"b\": ...".
tl::unexpected<std::string> pair_failure(std::string_view what, const Path& from, const Path& to, int code) {
  return fail(std::string(what) + " " + pair_of(from, to) + ": " + system_error_text(code));
}

// The entry itself, links not followed; ENOENT and the like as the code.
fs::file_status entry_status(const Path& path, std::error_code& ec) { return fs::symlink_status(path, ec); }

}  // namespace

std::string failure_prefix(std::string_view what, const Path& path) {
  return std::string(what) + " " + quoted_path(path) + ": ";
}

Result<Json> read_dir(const Path& path) {
  constexpr std::string_view what = "cannot list";
  // The system takes a path as text ended by a NUL, so a name holding one would be cut short there
  // and stand for another entry.
  if (holds_nul(path)) return failure(what, path, std::string(nul_in_path_text));
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return failure(what, path, ec.value());
  struct Entry {
    std::string name;
    fs::file_type type;
  };
  std::vector<Entry> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return failure(what, path, ec.value());
    // A code of its own for each entry: one whose type cannot be read stays in the list, with all
    // three flags false, and does not fail the whole listing. A FIFO or a device also has all
    // three false.
    std::error_code type_ec;
    const fs::file_type type = it->symlink_status(type_ec).type();
    entries.push_back({it->path().filename().string(), type_ec ? fs::file_type::unknown : type});
  }
  // A failed increment turns the iterator into the end one, so the loop stops without entering its
  // body again. Without this check a listing cut short would pass for a complete one.
  if (ec) return failure(what, path, ec.value());
  // The system gives entries in no set order. The comparison is by bytes, so "B" comes before "a".
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  Json list = Json::array();
  for (const Entry& entry : entries) {
    list.push_back({{"name", entry.name},
                    {"isFile", entry.type == fs::file_type::regular},
                    {"isDirectory", entry.type == fs::file_type::directory},
                    {"isSymlink", entry.type == fs::file_type::symlink}});
  }
  return list;
}

Status copy_file(const Path& from, const Path& to) {
  constexpr std::string_view what = "cannot copy";
  if (holds_nul(from) || holds_nul(to))
    return fail(std::string(what) + " " + pair_of(from, to) + ": " + std::string(nul_in_path_text));
  std::error_code ec;
  // The library refuses a folder with a code of its own; the system's text for it is EISDIR.
  if (fs::is_directory(from, ec)) return pair_failure(what, from, to, EISDIR);
#ifdef _WIN32
  // MinGW's library refuses to overwrite an existing target: the system's copy replaces it.
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE))
    return fail(std::string(what) + " " + pair_of(from, to) + ": " + last_system_error_text());
#else
  // Without this option the library reports an existing target as an error. The call also sets ec
  // anew, so a code left by the folder check above, for a missing source say, does not linger.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return pair_failure(what, from, to, ec.value());
#endif
  return {};
}

Status make_dir(const Path& path, bool recursive) {
  constexpr std::string_view what = "cannot create the folder";
  if (holds_nul(path)) return failure(what, path, std::string(nul_in_path_text));
  std::error_code ec;
  if (recursive) {
    // Makes the missing parents too and takes a folder that is already there as success, so this
    // form can be repeated.
    fs::create_directories(path, ec);
    if (ec) return failure(what, path, ec.value());
    return {};
  }
  // The library answers "not created" without an error for a folder that is already there.
  if (!fs::create_directory(path, ec) && !ec) return failure(what, path, EEXIST);
  // Errors the library does report, such as a missing parent, pass the test above and end here.
  if (ec) return failure(what, path, ec.value());
  return {};
}

Status delete_dir(const Path& path, bool recursive) {
  constexpr std::string_view what = "cannot remove the folder";
  if (holds_nul(path)) return failure(what, path, std::string(nul_in_path_text));
  std::error_code ec;
  const fs::file_status status = entry_status(path, ec);
  // A missing path has to fail here: remove and remove_all take it as nothing to do and give no
  // error.
  if (ec) return failure(what, path, ec.value());
  // A link to a folder counts as a link, so it gets ENOTDIR and neither it nor its target is
  // touched.
  if (status.type() != fs::file_type::directory) return failure(what, path, ENOTDIR);
  if (recursive) {
    // Links inside the folder are removed as links; what they point to stays.
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  if (ec) return failure(what, path, ec.value());
  return {};
}

Status delete_file(const Path& path) {
  constexpr std::string_view what = "cannot remove";
  if (holds_nul(path)) return failure(what, path, std::string(nul_in_path_text));
  std::error_code ec;
  const fs::file_status status = entry_status(path, ec);
  if (ec) return failure(what, path, ec.value());
  // The library's remove also deletes an empty folder, so the kind has to be checked before it. A
  // link to a folder passes, and the link itself is removed.
  if (status.type() == fs::file_type::directory) return failure(what, path, EISDIR);
  fs::remove(path, ec);
  if (ec) return failure(what, path, ec.value());
  return {};
}

Status rename_path(const Path& from, const Path& to) {
  constexpr std::string_view what = "cannot rename";
  if (holds_nul(from) || holds_nul(to))
    return fail(std::string(what) + " " + pair_of(from, to) + ": " + std::string(nul_in_path_text));
  std::error_code ec;
  // A file already at the target is replaced without an error.
  fs::rename(from, to, ec);
  if (ec) return pair_failure(what, from, to, ec.value());
  return {};
}

Result<bool> path_exists(const Path& path) {
  constexpr std::string_view what = "cannot look at";
  if (holds_nul(path)) return false;  // names nothing the system could hold
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Must come before the look at ec, which can be set for a missing path too; the other way round
  // a plain "no" would become a failure. A link whose target is gone also answers false.
  if (status.type() == fs::file_type::not_found) return false;
  if (ec) return failure(what, path, ec.value());
  return true;
}

Result<ReadableFile> probe_for_read(const Path& path) {
  auto probed = probe_readable_file(path);
  if (!probed) return failure("cannot read", path, probed.error());
  return probed;
}

Status write_bytes(const Path& path, std::string_view bytes) {
  auto written = write_file(path, bytes);
  if (!written) return failure("cannot write", path, written.error());
  return {};
}

}  // namespace ulvetra::shell::functions
