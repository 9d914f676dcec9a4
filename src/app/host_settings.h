#pragma once
// What the host hands the shell: its identity, its one configured window, the content security
// policy of the embedded pages and the pages that may call into the host.
#include <string_view>

#include "shell/shell.h"

namespace ulvetra::app {

inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: http://localhost:8001; connect-src 'self' http://localhost:8001 "
    "ws://localhost:8001; font-src 'self' data:";
inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view main_title = "Ulvetra Essential";
// Only the server's own origin, in the main window: any other local program's page is refused.
inline constexpr std::string_view server_origin = "http://localhost:8001";

shell::Settings host_settings();

}  // namespace ulvetra::app
