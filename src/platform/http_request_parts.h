#pragma once
// What both HTTP clients (the Linux one and WinHTTP's) read the same way: the parts of a plain
// http:// URL and the words a request may hold.
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/http.h"

namespace ulvetra::http::request_parts {

struct Target {
  std::string host;  // without the brackets of an IPv6 literal
  uint16_t port = 80;
  std::string host_header;
  std::string path;  // with the query, without the fragment
};

// The reason, when the URL is not a plain http:// URL with a host and a valid port.
tl::expected<Target, std::string> parse_url(std::string_view url);
// A method or header name: an RFC 9110 token.
bool is_token(std::string_view text);
// A header value that cannot end its line early.
bool is_field_value(std::string_view text);
// Methods whose request means something with content: they state their length even when it is 0.
bool states_length(std::string_view method);

}  // namespace ulvetra::http::request_parts
