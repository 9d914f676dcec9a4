/*
 * Sorts a page's URI by cutting it down to its origin and comparing that, as an exact string, with
 * the embedded origin and the remote ones kept for one window label. The script patterns and the
 * origin list are built from the same stored origins.
 */
#include "shell/webkitgtk/page_access.h"

#include <glib.h>

#include "shell/webkitgtk/embedded_scheme.h"

namespace ulvetra::shell::webkitgtk {

std::optional<std::string> origin_of(std::string_view uri) {
  std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return std::nullopt;
  std::optional<std::string> origin;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme != nullptr && host != nullptr) {
    origin = std::string(scheme) + "://" + host;
    if (int port = g_uri_get_port(parsed); port != -1) *origin += ":" + std::to_string(port);
  }
  // The scheme and host pointers belong to the parsed URI, so it is released only after they are
  // copied.
  g_uri_unref(parsed);
  return origin;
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
  for (const auto& allowed : origins_) {
    if (*origin == allowed) return PageKind::remote;
  }
  return PageKind::other;
}

std::vector<std::string> PageAccess::url_patterns() const {
  std::vector<std::string> patterns{std::string(embedded_origin) + "/*"};
  // WebKit's patterns match scheme and host only; the port is checked by the bridge and the host.
  for (const auto& origin : origins_) {
    auto scheme_end = origin.find("://");
    auto port = origin.find(':', scheme_end + 3);
    patterns.push_back(origin.substr(0, port) + "/*");
  }
  return patterns;
}

std::vector<std::string> PageAccess::origins() const {
  std::vector<std::string> all{std::string(embedded_origin)};
  all.insert(all.end(), origins_.begin(), origins_.end());
  return all;
}

}  // namespace ulvetra::shell::webkitgtk
