#pragma once
// What the host hands the shell: its identity, its one configured window, the content security
// policy of the embedded pages and the pages that may call into the host.
#include <string_view>

#include "backend/contract.h"
#include "shell/shell.h"

namespace ulvetra::app {

namespace csp_parts {
inline constexpr std::string_view head =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: ";
inline constexpr std::string_view connect = "; connect-src 'self' ";
inline constexpr std::string_view space = " ";
inline constexpr std::string_view tail = "; font-src 'self' data:";
}  // namespace csp_parts

inline constexpr std::string_view content_security_policy =
    joined_text<csp_parts::head, backend::contract::root_url, csp_parts::connect, backend::contract::root_url,
                csp_parts::space, backend::contract::websocket_root_url, csp_parts::tail>;
inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view main_title = "Ulvetra Essential";
// Only the server's own origin, in the main window: any other local program's page is refused.
inline constexpr std::string_view server_origin = backend::contract::root_url;

shell::Settings host_settings();

}  // namespace ulvetra::app
