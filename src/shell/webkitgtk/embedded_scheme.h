#pragma once
// The embedded pages, served to the web views from the executable under a scheme of their own,
// each response carrying the content security policy.
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace ulvetra::shell::webkitgtk {

inline constexpr std::string_view embedded_scheme = "ulvetra";
inline constexpr std::string_view embedded_origin = "ulvetra://localhost";

// Registers the scheme on the context, as a secure one.
void register_embedded_scheme(WebKitWebContext* context, std::string content_security_policy);
// The URI of an embedded page ("index.html" -> "ulvetra://localhost/index.html").
std::string embedded_page_uri(std::string_view path);

}  // namespace ulvetra::shell::webkitgtk
