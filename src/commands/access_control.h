#pragma once
// The security token command and the five requests relayed to the analysis server's local API.
#include <chrono>
#include <string>
#include <string_view>

#include "backend/contract.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/result.h"

namespace ulvetra::commands {

// The pending-authorizations request is polled by the pages and must stay short: a server that
// drips its reply is given up on once a connect and a read allowance have passed in all.
inline constexpr http::Timeouts pending_timeouts{.connect = std::chrono::seconds(2),
                                                 .read = std::chrono::seconds(3),
                                                 .write = std::chrono::seconds(2),
                                                 .overall = std::chrono::seconds(5)};
// The other requests: a long connect allowance, and a server that stays silent once connected is
// given up on after 15 s of silence and 45 s in all.
inline constexpr http::Timeouts relay_timeouts{.connect = std::chrono::seconds(30),
                                               .read = std::chrono::seconds(15),
                                               .write = std::chrono::seconds(15),
                                               .overall = std::chrono::seconds(45)};

struct RelayOptions {
  std::string base_url{backend::contract::local_api_url};
  http::Timeouts pending = pending_timeouts;
  http::Timeouts other = relay_timeouts;
};

// The client identifier as one URL path segment: everything but RFC 3986 path characters is
// percent-encoded, byte by byte, and the dot segments "." and ".." are encoded whole ("%2E",
// "%2E%2E") so that no server or proxy collapses them.
std::string encode_path_segment(std::string_view text);

Result<Json> get_pending_authorizations(const RelayOptions& options, const std::string& token);
Result<Json> resolve_authorization(const RelayOptions& options, const std::string& token,
                                   const std::string& client_id, bool authorized, bool remember);
Result<Json> get_api_access_config(const RelayOptions& options, const std::string& token);
Result<Json> set_api_access_mode(const RelayOptions& options, const std::string& token,
                                 const std::string& mode);
Result<Json> revoke_api_client(const RelayOptions& options, const std::string& token,
                               const std::string& client_id);

}  // namespace ulvetra::commands
