#pragma once
// What the host fixes about the analysis server: file names, environment, addresses, headers
// and timings.
#include <chrono>
#include <string_view>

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
inline constexpr std::string_view root_url = "http://localhost:8001";
inline constexpr std::string_view health_url = "http://localhost:8001/health";
inline constexpr std::string_view shutdown_url = "http://localhost:8001/api/shutdown";
inline constexpr std::string_view local_api_url = "http://127.0.0.1:8001/api/local/";

// Readiness: status 200 within this many probes, this far apart.
inline constexpr int health_ready_status = 200;
inline constexpr int health_probe_count = 40;
inline constexpr std::chrono::milliseconds health_probe_pause{500};

inline constexpr std::string_view token_header = "X-Ulvetra-Token";
inline constexpr std::string_view source_header = "X-Ulvetra-Source";
inline constexpr std::string_view shutdown_source = "tauri-close";
inline constexpr std::chrono::milliseconds shutdown_request_timeout{2000};
inline constexpr std::chrono::milliseconds shutdown_grace{500};

// Stray server processes ended by name after the forced end.
inline constexpr std::string_view stray_python_images[] = {"python.exe", "pythonw.exe"};
inline constexpr std::string_view stray_python_command_line = "%uvicorn%main:app%";

}  // namespace ulvetra::backend::contract
