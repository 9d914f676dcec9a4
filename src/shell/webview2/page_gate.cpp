/*
 * Decides by origin which pages may call the host, and serves the embedded pages. URIs are reduced
 * to an origin by origin_of; PageAccess sorts that into embedded, remote or other, and PageGate
 * compares the source of a message with the page it admitted. embedded_response works apart from
 * this and turns a URI into a stored page or a 404.
 */
#include "page_gate.h"

#include <algorithm>
#include <cctype>

#include "shell/embedded_pages.h"

namespace ulvetra::shell::webview2 {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

constexpr std::string_view not_found_body = "<!DOCTYPE html><title>Not found</title><p>Page not found.</p>";

}  // namespace

std::optional<std::string> origin_of(std::string_view uri) {
  const size_t colon = uri.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(uri.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = uri.substr(colon + 3);
  // A backslash ends the host too, as browsers read it like a slash in http URLs.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // Credentials are no part of the origin, and a URL that carries them is never one of ours.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  // The last colon starts a port only when no ']' follows it: "[::1]:80" has port 80, while the
  // last colon of "[::1]" is part of the IPv6 address.
  if (const size_t at = authority.rfind(':');
      at != std::string_view::npos && authority.find(']', at) == std::string_view::npos) {
    host = authority.substr(0, at);
    port = authority.substr(at + 1);
    if (port.empty() ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  std::string origin = scheme + "://" + lower(host);
  if (!port.empty()) origin += ":" + std::string(port);
  return origin;
}

std::string page_uri(std::string_view page) {
  if (page.starts_with("http://") || page.starts_with("https://")) return std::string(page);
  while (page.starts_with('/')) page.remove_prefix(1);
  return std::string(embedded_origin) + "/" + std::string(page);
}

PageAccess::PageAccess(std::string window_label, const std::vector<RemoteAccess>& scope) {
  for (const auto& entry : scope) {
    if (entry.window_label == window_label) origins_.push_back(entry.origin);
  }
}

PageKind PageAccess::kind_of(std::string_view uri) const {
  auto origin = origin_of(uri);
  if (!origin) return PageKind::other;
  if (*origin == embedded_origin) return PageKind::embedded;
  // Compared as plain text, so a scope entry has to be in the form origin_of gives: lower case,
  // without a trailing slash.
  for (const auto& allowed : origins_) {
    if (*origin == allowed) return PageKind::remote;
  }
  return PageKind::other;
}

bool PageGate::accepts(std::string_view source) const {
  if (!admitted_) return false;
  auto from = origin_of(source);
  auto admitted = origin_of(page_);
  return from && admitted && *from == *admitted && access_.admits(source);
}

EmbeddedResponse embedded_response(std::string_view uri, const std::string& content_security_policy) {
  // The path "/app.js?v=2" is looked up as "app.js". The cut is capped at the URI's length, since
  // substr throws beyond the end.
  std::string_view path = uri.substr(std::min(uri.size(), embedded_origin.size()));
  path = path.substr(0, path.find_first_of("?#"));
  while (path.starts_with('/')) path.remove_prefix(1);
  EmbeddedResponse response;
  std::string type = "text/html";
  const EmbeddedPage* page = nullptr;
  // The character after the origin must be a slash, or a URI with a port or a longer host name
  // that merely begins alike would pass for the embedded origin.
  if (uri.starts_with(embedded_origin) &&
      (uri.size() == embedded_origin.size() || uri[embedded_origin.size()] == '/')) {
    page = find_embedded_page(path);
  }
  if (page != nullptr) {
    response.reason = "OK";
    response.body = page->content;
    type = std::string(page->mime_type);
  } else {
    response.status = 404;
    response.reason = "Not Found";
    response.body = not_found_body;
  }
  if (type.starts_with("text/")) type += "; charset=utf-8";
  response.headers = "Content-Type: " + type + "\r\nContent-Security-Policy: " + content_security_policy;
  return response;
}

}  // namespace ulvetra::shell::webview2
