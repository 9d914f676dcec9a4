#pragma once
// The system error text the host reports: the OS message + " (os error " + code + ")".
#include <string>

namespace ulvetra {

std::string system_error_text(int code);
std::string last_system_error_text();  // from errno (GetLastError() on Windows)

}  // namespace ulvetra
