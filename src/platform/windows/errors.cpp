#include "platform/errors.h"

#include "platform/windows/wide.h"

namespace ulvetra {
namespace {

// The message's insert sequences ("%1", "%2!s!"), left in place by FORMAT_MESSAGE_IGNORE_INSERTS,
// become the insert for %1 and nothing for the others; "%%", "%n", "%." and the like their letter.
std::wstring fill_inserts(std::wstring_view message, std::wstring_view insert) {
  std::wstring out;
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] != L'%' || i + 1 == message.size()) {
      out.push_back(message[i]);
      continue;
    }
    const wchar_t next = message[++i];
    if (next >= L'1' && next <= L'9') {
      size_t end = i + 1;
      if (end < message.size() && message[end] >= L'0' && message[end] <= L'9') ++end;
      const bool first = end == i + 1 && next == L'1';
      // A printf-style format after the number: "!s!", "!d!".
      if (end < message.size() && message[end] == L'!') {
        const auto close = message.find(L'!', end + 1);
        end = close == std::wstring_view::npos ? message.size() : close + 1;
      }
      if (first) out.append(insert);
      i = end - 1;
    } else if (next == L'0') {
      break;  // the end of the message, without a line break
    } else if (next == L'n' || next == L'r') {
      out.push_back(L' ');
    } else {
      out.push_back(next);  // "%%", "%.", "%!", "%b"
    }
  }
  // A dropped insert leaves a space too many or one at either end.
  std::wstring tidy;
  for (wchar_t c : out) {
    if (c == L' ' && (tidy.empty() || tidy.back() == L' ')) continue;
    if ((c == L'.' || c == L',') && !tidy.empty() && tidy.back() == L' ') tidy.pop_back();
    tidy.push_back(c);
  }
  return tidy;
}

}  // namespace

std::string system_error_text(int code, std::string_view insert) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message(buffer != nullptr ? buffer : L"", length);
  if (buffer != nullptr) ::LocalFree(buffer);
  // The system's messages end with a line break.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  message = fill_inserts(message, windows::to_wide(insert));
  while (!message.empty() && message.back() == L' ') message.pop_back();
  if (message.empty()) message = L"Unknown error";
  return windows::to_utf8(message) + " (os error " + std::to_string(code) + ")";
}

std::string system_error_text(int code) { return system_error_text(code, {}); }

std::string last_system_error_text() { return system_error_text(static_cast<int>(::GetLastError())); }

}  // namespace ulvetra
