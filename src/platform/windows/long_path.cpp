/*
 * Short or already prefixed paths pass through untouched; longer ones are made absolute by the
 * system before the prefix is added.
 */
#include "platform/windows/long_path.h"

#include "platform/windows/wide.h"

namespace ulvetra::windows {

std::wstring extended_path(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  // CreateDirectoryW leaves room for an 8.3 file name: its limit is the lowest.
  constexpr size_t shortest_limit = MAX_PATH - 12;
  if (native.size() < shortest_limit || native.starts_with(L"\\\\?\\") || native.starts_with(L"\\\\.\\"))
    return native;
  std::wstring full(native.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(native.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return native;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    // When the buffer is too small, the length returned counts the terminating NUL; on success it
    // does not, hence the strict comparison above.
    full.resize(length);
  }
  // \\server\share\a becomes \\?\UNC\server\share\a, losing its own two leading backslashes.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace ulvetra::windows
