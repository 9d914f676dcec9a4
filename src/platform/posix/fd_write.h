#pragma once
#include <string_view>

namespace ulvetra::posix {
// Writes every byte, retrying after short writes and EINTR; on another error returns false with
// errno as the failing write left it.
bool write_all(int fd, std::string_view bytes);
}  // namespace ulvetra::posix
