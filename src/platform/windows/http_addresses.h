#pragma once
// The Windows client's walk over a host's addresses, for the tests: this system's resolver may
// not give "localhost" as [::1] first, as Windows does, so they hand the client that order.
#include <string>
#include <vector>

#include "platform/http.h"

namespace ulvetra::http::windows_detail {

// Sends the request as send() does, to the URL's host at these numeric addresses, tried in turn
// (the one that last took a connection for that host and port first).
tl::expected<Response, Error> send_to_addresses(const Request& request, std::vector<std::wstring> addresses);

}  // namespace ulvetra::http::windows_detail
