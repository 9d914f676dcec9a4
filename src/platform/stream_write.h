#pragma once
// Writes to the process's standard output (1) or standard error (2), as the C runtime holds them,
// so that a redirection of those streams is followed.
#include <string_view>

namespace ulvetra {

// Every byte, retrying after short writes; false on a failure.
bool write_to_stream(int stream, std::string_view bytes);

}  // namespace ulvetra
