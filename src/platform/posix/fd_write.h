#pragma once
#include <string_view>

namespace ulvetra::posix {
// Writes every byte, retrying after short writes and EINTR; gives up silently on other errors.
bool write_all(int fd, std::string_view bytes);
}  // namespace ulvetra::posix
