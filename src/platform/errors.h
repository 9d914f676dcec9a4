#pragma once
// The system error text the host reports: the OS message + " (os error " + code + ")".
#include <string>
#include <string_view>

namespace ulvetra {

std::string system_error_text(int code);
std::string last_system_error_text();  // from errno (GetLastError() on Windows)

#ifdef _WIN32
// Windows messages name their subject by an insert ("%1 is not a valid Win32 application."): the
// first is filled with this text, the others are dropped.
std::string system_error_text(int code, std::string_view insert);
#endif

}  // namespace ulvetra
