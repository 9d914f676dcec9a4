/*
 * Reads a file's bytes within the caller's limits and hands them on only when they form valid
 * UTF-8.
 */
#include "platform/fs.h"

#include "platform/utf8.h"

namespace ulvetra {

Result<std::string> read_text_file(const std::filesystem::path& path, const ReadLimits& limits) {
  auto bytes = read_file_bytes(path, limits);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace ulvetra
