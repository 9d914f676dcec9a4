#pragma once
// What the host fixes about the analysis server: file names, environment, addresses, headers
// and timings.
#include <chrono>
#include <string_view>

#include "platform/joined_text.h"

namespace ulvetra::backend::contract {

// Executable names: backend_name + one of these suffixes.
inline constexpr std::string_view target_triple_suffix = "-x86_64-pc-windows-msvc.exe";
inline constexpr std::string_view plain_suffix = ".exe";
inline constexpr std::string_view manifest_file_name = "backend.manifest.json";

// Environment added to the server's.
inline constexpr const char* env_security_token = "ULVETRA_SECURITY_TOKEN";
inline constexpr const char* env_network_mode = "ULVETRA_NETWORK_MODE";
inline constexpr const char* env_edition = "ULVETRA_EDITION";

inline constexpr int port = 8001;
inline constexpr std::string_view port_text = decimal_text<port>;

namespace parts {
inline constexpr std::string_view http = "http://";
inline constexpr std::string_view ws = "ws://";
inline constexpr std::string_view localhost = "localhost:";
inline constexpr std::string_view loopback_v4 = "127.0.0.1:";
inline constexpr std::string_view health = "/health";
inline constexpr std::string_view shutdown = "/api/shutdown";
inline constexpr std::string_view local_api = "/api/local/";
}  // namespace parts

// "localhost:8001": the server's host and port as the pages name them.
inline constexpr std::string_view authority = joined_text<parts::localhost, port_text>;
// "http://localhost:8001": the pages' origin and the main window's address.
inline constexpr std::string_view root_url = joined_text<parts::http, authority>;
inline constexpr std::string_view websocket_root_url = joined_text<parts::ws, authority>;
inline constexpr std::string_view health_url = joined_text<root_url, parts::health>;
inline constexpr std::string_view shutdown_url = joined_text<root_url, parts::shutdown>;
// The relays go to the IPv4 loopback address itself.
inline constexpr std::string_view local_api_url =
    joined_text<parts::http, parts::loopback_v4, port_text, parts::local_api>;

// Readiness: status 200 within this many probes, this far apart.
inline constexpr int health_ready_status = 200;
inline constexpr int health_probe_count = 40;
inline constexpr std::chrono::milliseconds health_probe_pause{500};

inline constexpr std::string_view token_header = "X-Ulvetra-Token";
inline constexpr std::string_view source_header = "X-Ulvetra-Source";
inline constexpr std::string_view shutdown_source = "tauri-close";
inline constexpr std::chrono::milliseconds shutdown_request_timeout{2000};
inline constexpr std::chrono::milliseconds shutdown_grace{500};

// Stray server processes ended by name after the forced end: the fixed executable names (they do
// not follow the edition's backend name), and Python processes by image and command line.
inline constexpr std::string_view stray_backend_images[] = {"ulvetra_backend-x86_64-pc-windows-msvc.exe",
                                                            "ulvetra_backend.exe"};
inline constexpr std::string_view stray_python_images[] = {"python.exe", "pythonw.exe"};
inline constexpr std::string_view stray_python_command_line = "%uvicorn%main:app%";

}  // namespace ulvetra::backend::contract
