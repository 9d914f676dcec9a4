#pragma once
// The SHA-256 of a file, streamed through one fixed buffer.
#include <filesystem>
#include <string>

#include "backend/sha256.h"
#include "platform/file_stream.h"
#include "platform/result.h"

namespace ulvetra::backend {

inline constexpr size_t file_read_buffer_bytes = 65536;

using FileDigestError = FileStreamError;

// Reads the whole file through one buffer of file_read_buffer_bytes, reused for every read;
// memory does not grow with the file. Anything but a regular file (after links) fails at the
// read stage without blocking: a folder with EISDIR's text, a FIFO or device with EINVAL's.
tl::expected<Sha256Digest, FileDigestError> digest_file(const std::filesystem::path& path,
                                                        Sha256Engine engine = Sha256Engine::automatic);

}  // namespace ulvetra::backend
