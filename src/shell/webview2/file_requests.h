#pragma once
// The local-file URLs of the WebView2 engine: the sealed URLs of shell/functions/file_url.h under
// an https origin of the host's own, answered through WebResourceRequested. The decisions (which
// request may reach a file, the seal checked before any file is opened, ranges, statuses and
// headers) are here, apart from the runtime, so that they run anywhere.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/functions/file_url.h"

namespace ulvetra::shell::webview2 {

// Apart from the embedded pages' origin, so that a file shown in the view is never one of them.
inline constexpr std::string_view local_file_origin = "https://ulvetra-file.localhost";
inline constexpr std::wstring_view local_file_filter = L"https://ulvetra-file.localhost/*";

// Files up to this size, and every part a Range asks for (shortened to it), are read into memory;
// a larger whole file is streamed from disk.
inline constexpr uintmax_t file_in_memory_limit = uintmax_t{8} << 20;

struct FileRequest {
  std::string method;  // as the runtime gives it: "GET", "POST"...
  std::string uri;
  std::string origin;  // the Origin header, empty without one
  std::string range;   // the Range header
};

struct FileResponse {
  int status = 200;
  std::string reason;
  std::string headers;  // "Name: value" lines joined by CRLF, as WebView2 takes them
  std::string body;     // in memory, unless stream_path is set
  // A whole file too large for memory, for the runtime to stream from disk.
  std::optional<std::filesystem::path> stream_path;
};

// What the page's standing and the URL allow, decided at once: a refusal, the answer to a CORS
// preflight, or the file job to run on the file worker.
struct FileJob {
  enum class Kind { read, write } kind;
  std::filesystem::path path;
  std::string range;
  std::string origin;  // named in the answer's CORS headers; checked already
};
struct FileDecision {
  std::optional<FileResponse> now;
  std::optional<FileJob> job;
};

// Whether the URI is one of the local-file URLs.
bool is_file_request(std::string_view uri);

// admitted_origin: the origin of the page the view shows now when the host admits it, else empty.
// The seal is checked here, before anything touches the file system.
FileDecision decide_file_request(const functions::FileUrls& urls, const FileRequest& request,
                                 const std::string& admitted_origin);

// File worker: reads the file (or the part the range asks for), or writes the body to it.
FileResponse run_file_job(const FileJob& job, std::string_view body);

// The type of a file by its extension: common web types first, then the system's table.
std::string mime_type_of(const std::filesystem::path& path);

}  // namespace ulvetra::shell::webview2
