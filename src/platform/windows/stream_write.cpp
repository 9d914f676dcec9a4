/*
 * Writes all the bytes to a C runtime file descriptor, looping because one _write may take only
 * part of them.
 */
#include "platform/stream_write.h"

#include <io.h>

#include <algorithm>

namespace ulvetra {

bool write_to_stream(int stream, std::string_view bytes) {
  while (!bytes.empty()) {
    const int written =
        ::_write(stream, bytes.data(), static_cast<unsigned>(std::min<size_t>(bytes.size(), 1 << 30)));
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace ulvetra
