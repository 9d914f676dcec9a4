/*
 * Turns each access command into one HTTP exchange with the server at options.base_url. Each
 * request is built by request(), which attaches the token header; the two POSTs add a compact JSON
 * body, and a reply that arrives is parsed as JSON. The two GETs return the parsed reply whole,
 * while the three calls that change something reduce it to one boolean member. The paths start
 * without a slash, so base_url has to end with one.
 */
#include "commands/access_control.h"

#include <cstdio>

namespace ulvetra::commands {
namespace {

constexpr std::string_view pending_path = "pending-authorizations";
constexpr std::string_view authorize_path = "authorize-client";
constexpr std::string_view access_config_path = "api-access-config";
// Keeps its trailing slash because the encoded client identifier is appended directly to it.
constexpr std::string_view authorized_client_path = "authorized-client/";

http::Request request(std::string method, std::string url, const std::string& token,
                      const http::Timeouts& timeouts) {
  return {.method = std::move(method),
          .url = std::move(url),
          .headers = {{std::string(backend::contract::token_header), token}},
          .body = {},
          .timeouts = timeouts};
}

http::Request json_post(std::string url, const std::string& token, const Json& body,
                        const http::Timeouts& timeouts) {
  auto post = request("POST", std::move(url), token, timeouts);
  post.headers.emplace_back("Content-Type", "application/json");
  post.body = to_compact_json(body);
  return post;
}

Result<Json> parse_reply(const http::Response& response) { return parse_json(response.body); }

Result<Json> send_and_parse(const http::Request& request) {
  auto response = http::send(request);
  if (!response) return fail(response.error().text);
  return parse_reply(*response);
}

// The named member when it is a JSON boolean; false for anything else the server sends.
Json boolean_member(const Json& reply, const char* name) {
  // A reply such as [] or "ok" has no members and so counts as false, not as an error.
  if (!reply.is_object()) return false;
  auto it = reply.find(name);
  if (it == reply.end() || !it->is_boolean()) return false;
  return *it;
}

bool is_path_character(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // '/', '?', '#', '%' and the space are absent from this set, so they get escaped: "a/b" becomes
  // "a%2Fb" and stays one segment.
  return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string encode_path_segment(std::string_view text) {
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Without the unsigned cast a byte above 0x7F could be sign-extended and print as FFFFFFC3;
    // with it, the two UTF-8 bytes C3 A9 give "%C3%A9".
    auto c = static_cast<unsigned char>(ch);
    if (is_path_character(c)) {
      out += ch;
    } else {
      // Room for '%', two hex digits and the terminating zero.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

Result<Json> get_pending_authorizations(const RelayOptions& options, const std::string& token) {
  auto response =
      http::send(request("GET", options.base_url + std::string(pending_path), token, options.pending));
  if (!response) {
    // A reply that came but cannot be read is the page's error; a failed request reads as
    // "nobody waiting".
    if (http::is_read_error(response.error().kind)) return fail(response.error().text);
    return Json{{"pending", Json::array()}};
  }
  return parse_reply(*response);
}

Result<Json> resolve_authorization(const RelayOptions& options, const std::string& token,
                                   const std::string& client_id, bool authorized, bool remember) {
  Json body = {{"client_id", client_id}, {"authorized", authorized}, {"remember", remember}};
  auto reply =
      send_and_parse(json_post(options.base_url + std::string(authorize_path), token, body, options.other));
  if (!reply) return reply;
  // The answer is what the server reports, not the argument sent: false can mean a refusal or a
  // reply without a boolean "authorized".
  return boolean_member(*reply, "authorized");
}

Result<Json> get_api_access_config(const RelayOptions& options, const std::string& token) {
  return send_and_parse(
      request("GET", options.base_url + std::string(access_config_path), token, options.other));
}

Result<Json> set_api_access_mode(const RelayOptions& options, const std::string& token,
                                 const std::string& mode) {
  Json body = {{"mode", mode}};
  auto reply = send_and_parse(
      json_post(options.base_url + std::string(access_config_path), token, body, options.other));
  if (!reply) return reply;
  return boolean_member(*reply, "success");
}

Result<Json> revoke_api_client(const RelayOptions& options, const std::string& token,
                               const std::string& client_id) {
  // Only the identifier is encoded; encoding the joined path would also escape its separators.
  auto url = options.base_url + std::string(authorized_client_path) + encode_path_segment(client_id);
  auto reply = send_and_parse(request("DELETE", std::move(url), token, options.other));
  if (!reply) return reply;
  return boolean_member(*reply, "success");
}

}  // namespace ulvetra::commands
