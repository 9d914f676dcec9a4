/*
 * Hashes a file while it is being read: each piece goes straight into the hasher, and a failed
 * read gives its error instead of a partial digest.
 */
#include "backend/file_digest.h"

#include <memory>

namespace ulvetra::backend {

tl::expected<Sha256Digest, FileDigestError> digest_file(const std::filesystem::path& path,
                                                        Sha256Engine engine) {
  // On the heap, since 64 KiB is much for a stack.
  auto buffer = std::make_unique<std::byte[]>(file_read_buffer_bytes);
  Sha256 hasher(engine);
  auto read =
      stream_file(path, {buffer.get(), file_read_buffer_bytes},
                  [&](std::span<const std::byte> piece) { hasher.update(piece.data(), piece.size()); });
  if (!read) return tl::unexpected(read.error());
  return hasher.finish();
}

}  // namespace ulvetra::backend
