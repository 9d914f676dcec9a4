#pragma once
// The Linux client's addresses for a host, for the tests: this system's resolver may not give
// "localhost" as both ::1 and 127.0.0.1, so they hand the client the list.
#include <string>
#include <vector>

#include "platform/http.h"

namespace ulvetra::http::posix_detail {

// Sends the request as send() does, to the URL's host at these numeric addresses ("::1",
// "127.0.0.1"), the address families raced as send() races them.
tl::expected<Response, Error> send_to_addresses(const Request& request, std::vector<std::string> addresses);

}  // namespace ulvetra::http::posix_detail
