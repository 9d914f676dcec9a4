// Files on Windows, through the wide-character API so that any path the system accepts works.
#include "platform/fs.h"
#include "platform/path_checks.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>

#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/windows/handle.h"
#include "platform/windows/long_path.h"
#include "platform/windows/wide.h"

namespace ulvetra {
namespace {

using platform_detail::holds_nul;
using platform_detail::nul_in_path;

using windows::extended_path;
using windows::Handle;

// "An operation is not supported on a directory."; mingw-w64's headers lack the name.
constexpr int kDirectoryNotSupported = 336;

// Opens for reading; with regular_only anything but a file on disk is refused, a folder with
// ERROR_DIRECTORY_NOT_SUPPORTED (336), a pipe, console or device with ERROR_INVALID_PARAMETER.
struct Opened {
  Handle handle;
  uint64_t size = 0;
};

enum class OpenStage { open, inspect };
struct OpenError {
  OpenStage stage;
  std::string text;
};

tl::expected<Opened, OpenError> open_for_reading(const std::filesystem::path& path, bool regular_only) {
  // Backup semantics open folders too, so that a folder is told as such rather than as access denied.
  Handle file(::CreateFileW(extended_path(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return tl::unexpected(OpenError{OpenStage::open, last_system_error_text()});
  Opened opened{std::move(file), 0};
  if (!regular_only) return opened;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(opened.handle.get()) != FILE_TYPE_DISK)
    return tl::unexpected(OpenError{OpenStage::inspect, system_error_text(ERROR_INVALID_PARAMETER)});
  if (!::GetFileInformationByHandle(opened.handle.get(), &info))
    return tl::unexpected(OpenError{OpenStage::inspect, last_system_error_text()});
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return tl::unexpected(OpenError{OpenStage::inspect, system_error_text(kDirectoryNotSupported)});
  opened.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return opened;
}

// One read; false with the error text when the system refuses it. A folder opened with backup
// semantics refuses reading.
bool read_some(HANDLE file, void* buffer, size_t capacity, DWORD& got, std::string& error) {
  const DWORD ask = static_cast<DWORD>(std::min<size_t>(capacity, 1 << 30));
  if (::ReadFile(file, buffer, ask, &got, nullptr)) return true;
  const DWORD code = ::GetLastError();
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
    got = 0;
    return true;
  }
  error = system_error_text(static_cast<int>(code));
  return false;
}

Status write_handle(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 30));
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return fail(last_system_error_text());
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
  return !holds_nul(path) && ::GetFileAttributesW(extended_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<std::string> read_file_bytes(const std::filesystem::path& path, const ReadLimits& limits) {
  if (holds_nul(path)) return nul_in_path();
  auto opened = open_for_reading(path, limits.regular_only);
  if (!opened) return fail(opened.error().text);
  if (opened->size > limits.max_bytes) return fail(system_error_text(ERROR_FILE_TOO_LARGE));
  std::string data;
  data.reserve(static_cast<size_t>(opened->size));
  auto buffer = std::make_unique<char[]>(65536);
  for (;;) {
    DWORD got = 0;
    std::string error;
    if (!read_some(opened->handle.get(), buffer.get(), 65536, got, error)) return fail(error);
    if (got == 0) break;
    // The size seen at the open does not bind a file that grows.
    if (got > limits.max_bytes - data.size()) return fail(system_error_text(ERROR_FILE_TOO_LARGE));
    data.append(buffer.get(), got);
  }
  return data;
}

Result<ReadableFile> probe_readable_file(const std::filesystem::path& path) {
  if (holds_nul(path)) return nul_in_path();
  auto opened = open_for_reading(path, false);
  if (!opened) return fail(opened.error().text);
  if (::GetFileType(opened->handle.get()) != FILE_TYPE_DISK) return ReadableFile{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(opened->handle.get(), &info)) return fail(last_system_error_text());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return fail(system_error_text(kDirectoryNotSupported));
  return ReadableFile{.regular = true,
                      .size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

namespace {

// What a write over the path meets: nothing yet, a file on disk (links followed to it), or
// anything else (a device, a folder, a file that cannot be looked at), written in place.
struct WritePlan {
  enum class Kind { missing, disk_file, in_place } kind;
  std::filesystem::path target;
};

WritePlan plan_write(const std::filesystem::path& path) {
  Handle probe(::CreateFileW(extended_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe) {
    const DWORD code = ::GetLastError();
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return {missing ? WritePlan::Kind::missing : WritePlan::Kind::in_place, path};
  }
  if (::GetFileType(probe.get()) != FILE_TYPE_DISK) return {WritePlan::Kind::in_place, path};
  const DWORD needed = ::GetFinalPathNameByHandleW(probe.get(), nullptr, 0, FILE_NAME_NORMALIZED);
  std::wstring final_path(needed, L'\0');
  const DWORD got =
      needed == 0 ? 0
                  : ::GetFinalPathNameByHandleW(probe.get(), final_path.data(), needed, FILE_NAME_NORMALIZED);
  if (got == 0 || got >= needed) return {WritePlan::Kind::in_place, path};
  final_path.resize(got);
  return {WritePlan::Kind::disk_file, std::filesystem::path(final_path)};
}

using Fill = std::function<Status(HANDLE file)>;

Status fill_in_place(const std::filesystem::path& path, const Fill& fill) {
  Handle file(::CreateFileW(extended_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(last_system_error_text());
  return fill(file.get());
}

// A new file beside the target, filled, flushed and put in its place; deleted on any failure.
// ReplaceFileW keeps the old file's attributes and security descriptor.
Status fill_and_replace(const std::filesystem::path& path, const Fill& fill) {
  const WritePlan plan = plan_write(path);
  if (plan.kind == WritePlan::Kind::in_place) return fill_in_place(path, fill);
  const bool old = plan.kind == WritePlan::Kind::disk_file;
  thread_local std::mt19937_64 rng{std::random_device{}()};
  auto temp = plan.target;
  temp += L"." + std::to_wstring(rng() & 0xffffffffffff) + L".tmp";
  Handle file(
      ::CreateFileW(extended_path(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    // A folder that takes no new entry may still hold a file the user may write.
    if (old && ::GetLastError() == ERROR_ACCESS_DENIED) return fill_in_place(plan.target, fill);
    return fail(last_system_error_text());
  }
  Status done = fill(file.get());
  if (done && !::FlushFileBuffers(file.get())) done = fail(last_system_error_text());
  file.reset();
  if (done) {
    const bool moved = old ? ::ReplaceFileW(extended_path(plan.target).c_str(), extended_path(temp).c_str(), nullptr,
                                            REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                                            nullptr, nullptr)
                           : ::MoveFileExW(extended_path(temp).c_str(), extended_path(plan.target).c_str(),
                                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!moved) done = fail(last_system_error_text());
  }
  if (!done) ::DeleteFileW(extended_path(temp).c_str());
  return done;
}

}  // namespace

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (holds_nul(path)) return nul_in_path();
  return fill_and_replace(path, [bytes](HANDLE file) { return write_handle(file, bytes); });
}

Status copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (holds_nul(from) || holds_nul(to)) return nul_in_path();
  auto opened = open_for_reading(from, true);
  if (!opened) return fail(opened.error().text);
  return fill_and_replace(to, [&](HANDLE file) -> Status {
    auto buffer = std::make_unique<char[]>(size_t{1} << 20);
    for (;;) {
      DWORD got = 0;
      std::string error;
      if (!read_some(opened->handle.get(), buffer.get(), size_t{1} << 20, got, error)) return fail(error);
      if (got == 0) return {};
      if (auto written = write_handle(file, std::string_view(buffer.get(), got)); !written) return written;
    }
  });
}

namespace {

// The bytes in a new file beside the path, flushed to disk; its path, or the failure.
Result<std::filesystem::path> write_beside(const std::filesystem::path& path, std::string_view bytes) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  auto temp = path;
  temp += ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(rng() & 0xffffff);
  Handle file(::CreateFileW(extended_path(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(last_system_error_text());
  auto written = write_handle(file.get(), bytes);
  if (written && !::FlushFileBuffers(file.get())) written = fail(last_system_error_text());
  if (!written) {
    file.reset();
    ::DeleteFileW(extended_path(temp).c_str());
    return fail(written.error());
  }
  return temp;
}

// Readers see the old file or the new one; the rename reaches the disk before the call returns.
bool replace_with(const std::filesystem::path& temp, const std::filesystem::path& path) {
  return ::MoveFileExW(extended_path(temp).c_str(), extended_path(path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// The file's own bytes rewritten through a handle that shares everything, as an open elsewhere
// allows when it refuses a rename over it.
Status write_in_place(const std::filesystem::path& path, std::string_view bytes) {
  Handle file(::CreateFileW(extended_path(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(last_system_error_text());
  if (auto written = write_handle(file.get(), bytes); !written) return written;
  if (!::SetEndOfFile(file.get()) || !::FlushFileBuffers(file.get())) return fail(last_system_error_text());
  return {};
}

// How often, and how far apart, a replace refused by another program's open is tried again.
constexpr int replace_attempts = 10;
constexpr DWORD replace_pause_ms = 50;

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  if (holds_nul(path)) return nul_in_path();
  auto temp = write_beside(path, bytes);
  if (!temp) return fail(temp.error());
  if (!replace_with(*temp, path)) {
    auto error = last_system_error_text();
    ::DeleteFileW(extended_path(*temp).c_str());
    return fail(error);
  }
  return {};
}

Status write_settings_file(const std::filesystem::path& path, std::string_view bytes) {
  if (holds_nul(path)) return nul_in_path();
  auto temp = write_beside(path, bytes);
  if (!temp) return fail(temp.error());
  DWORD code = ERROR_SUCCESS;
  for (int attempt = 0; attempt < replace_attempts; ++attempt) {
    if (attempt > 0) ::Sleep(replace_pause_ms);
    if (replace_with(*temp, path)) return {};
    code = ::GetLastError();
    // Only an open elsewhere passes; anything else will not change by waiting.
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
  }
  ::DeleteFileW(extended_path(*temp).c_str());
  if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)
    return fail(system_error_text(static_cast<int>(code)));
  // A folder of that name, or a read-only file, refuses the write too, with its own error.
  return write_in_place(path, bytes);
}

Status make_directories(const std::filesystem::path& path) {
  if (holds_nul(path)) return nul_in_path();
  if (path.empty()) return {};
  const DWORD attributes = ::GetFileAttributesW(extended_path(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return fail(system_error_text(ERROR_ALREADY_EXISTS));
  }
  const auto parent = path.parent_path();
  if (!parent.empty() && parent != path && parent != path.root_path()) {
    if (auto made = make_directories(parent); !made) return made;
  }
  if (!::CreateDirectoryW(extended_path(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return fail(last_system_error_text());
  return {};
}

tl::expected<void, FileStreamError> stream_file(
    const std::filesystem::path& path, std::span<std::byte> buffer,
    const std::function<void(std::span<const std::byte>)>& consume) {
  using Stage = FileStreamError::Stage;
  auto opened = open_for_reading(path, true);
  if (!opened) {
    const auto stage = opened.error().stage == OpenStage::open ? Stage::open : Stage::read;
    return tl::unexpected(FileStreamError{stage, opened.error().text});
  }
  for (;;) {
    DWORD got = 0;
    std::string error;
    if (!read_some(opened->handle.get(), buffer.data(), buffer.size(), got, error))
      return tl::unexpected(FileStreamError{Stage::read, error});
    if (got == 0) return {};
    consume(buffer.first(got));
  }
}

}  // namespace ulvetra
