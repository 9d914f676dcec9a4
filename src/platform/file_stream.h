#pragma once
// A whole file read through one buffer of the caller's, reused for every read, so that memory does
// not grow with the file (the integrity check hashes the server executable this way).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace ulvetra {

struct FileStreamError {
  enum class Stage { open, read } stage;
  std::string text;  // the system error text
};

// Hands each piece read to `consume`, in order. Anything but a regular file (after links) fails
// at the read stage without blocking: a folder with the system's "is a directory" text, a FIFO or
// device with its "invalid argument" text.
tl::expected<void, FileStreamError> stream_file(
    const std::filesystem::path& path, std::span<std::byte> buffer,
    const std::function<void(std::span<const std::byte>)>& consume);

}  // namespace ulvetra
