#pragma once
// The reason phrases of the statuses the local-file URLs answer with (RFC 9110), for both engines.

namespace ulvetra::shell::functions {

// "Not Found" for 404; "Internal Server Error" for a status the URLs never give.
const char* reason_phrase(int status);

}  // namespace ulvetra::shell::functions
