#include "file_requests.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "platform/errors.h"
#include "platform/path_text.h"
#include "platform/windows/handle.h"
#include "platform/windows/long_path.h"
#include "platform/windows/wide.h"
#include "shell/functions/byte_range.h"
#include "shell/functions/file_system.h"
#include "shell/functions/http_reason.h"

namespace ulvetra::shell::webview2 {

namespace {

using functions::RangeChoice;

// ERROR_DIRECTORY_NOT_SUPPORTED, which the page functions give for a folder too.
constexpr int directory_not_supported = 336;

struct Head {
  std::string content_type = "text/plain; charset=utf-8";
  std::string content_range;
  std::optional<uintmax_t> length;
};

FileResponse respond(int status, std::string body, const Head& head, const std::string& origin) {
  FileResponse response;
  response.status = status;
  response.reason = functions::reason_phrase(status);
  std::string& h = response.headers;
  h = "Content-Type: " + head.content_type + "\r\nAccept-Ranges: bytes";
  if (!head.content_range.empty()) h += "\r\nContent-Range: " + head.content_range;
  h += "\r\nContent-Length: " + std::to_string(head.length.value_or(body.size()));
  // Files change under the page: never kept by the web view's caches.
  h += "\r\nCache-Control: no-store";
  // A document served from here runs no script and gets an origin of its own, so an HTML file
  // shown in a frame cannot read itself with the seal in its own URL.
  h += "\r\nContent-Security-Policy: sandbox\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: "
       "no-referrer";
  if (!origin.empty()) {
    h += "\r\nAccess-Control-Allow-Origin: " + origin +
         "\r\nAccess-Control-Expose-Headers: Content-Range, Content-Length, Content-Security-Policy"
         "\r\nVary: Origin";
  }
  response.body = std::move(body);
  return response;
}

// Until the checks pass the answer names no origin, so a refused page cannot read even that.
FileResponse refusal(int status, std::string text) { return respond(status, std::move(text), {}, ""); }

FileResponse text_answer(int status, std::string text, const std::string& origin) {
  return respond(status, std::move(text), {}, origin);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Up to `length` bytes from `first` on; fewer when the file ends before (it shrank, or a stream ended).
Result<std::string> read_part(HANDLE file, bool seekable, uintmax_t first, uintmax_t length) {
  if (seekable && first > 0) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(first);
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return fail(last_system_error_text());
  }
  std::string bytes;
  bytes.resize(static_cast<size_t>(std::min<uintmax_t>(length, uintmax_t{1} << 20)));
  size_t got_total = 0;
  while (got_total < length) {
    if (bytes.size() == got_total)
      bytes.resize(static_cast<size_t>(std::min<uintmax_t>(length, uintmax_t{bytes.size()} * 2)));
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size() - got_total, size_t{1} << 30));
    if (!ReadFile(file, bytes.data() + got_total, ask, &got, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;
      return fail(system_error_text(static_cast<int>(code)));
    }
    if (got == 0) break;
    got_total += got;
  }
  bytes.resize(got_total);
  return bytes;
}

// The file opened once, for its kind and size and then its bytes: a pipe takes one client per
// connection, and a second open would find another (or none).
struct Opened {
  windows::Handle handle;
  bool regular = false;
  uintmax_t size = 0;
};

FileResponse read_answer(const FileJob& job) {
  const std::string& origin = job.origin;
  const std::string failure = functions::failure_prefix("cannot read", job.path);
  // Backup semantics open folders too, so that a folder is told as such rather than as access denied.
  Opened file{windows::Handle(CreateFileW(windows::extended_path(job.path).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr))};
  if (!file.handle) {
    const DWORD code = GetLastError();
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
                         code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH;
    return text_answer(missing ? 404 : 403, failure + system_error_text(static_cast<int>(code)), origin);
  }
  file.regular = GetFileType(file.handle.get()) == FILE_TYPE_DISK;
  if (file.regular) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.handle.get(), &info))
      return text_answer(500, failure + last_system_error_text(), origin);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      // ERROR_DIRECTORY_NOT_SUPPORTED, as the page functions report a folder.
      return text_answer(403, failure + system_error_text(directory_not_supported), origin);
    file.size = (static_cast<uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  Head head;
  head.content_type = mime_type_of(job.path);
  uintmax_t first = 0, length = 0;
  RangeChoice choice;
  if (!file.regular) {
    // A pipe or a device has no size to place other ranges in; "bytes=0-n" is how a bounded read
    // asks, and without it the read stops at the page functions' limit.
    const RangeChoice prefix = functions::choose_range(job.range, UINTMAX_MAX);
    length = prefix.kind == RangeChoice::Kind::part && prefix.first == 0 ? prefix.length
                                                                         : functions::special_file_read_limit;
  } else {
    choice = functions::choose_range(job.range, file.size);
    if (choice.kind == RangeChoice::Kind::unsatisfiable) {
      head.content_type = "text/plain; charset=utf-8";
      head.content_range = functions::content_range(choice, file.size);
      return respond(416, failure + "the range " + job.range + " is not in the file", head, origin);
    }
    if (choice.kind == RangeChoice::Kind::whole && file.size > file_in_memory_limit) {
      FileResponse streamed = respond(200, "", Head{head.content_type, "", file.size}, origin);
      streamed.stream_path = job.path;
      return streamed;
    }
    if (choice.kind == RangeChoice::Kind::part) {
      // A longer part ("bytes=0-" of a video) is answered with its start, as a media element expects.
      choice.length = std::min(choice.length, file_in_memory_limit);
      first = choice.first;
      length = choice.length;
    } else {
      length = file.size;
    }
  }
  auto bytes = read_part(file.handle.get(), file.regular, first, length);
  if (!bytes) return text_answer(500, failure + bytes.error(), origin);
  if (choice.kind != RangeChoice::Kind::part) return respond(200, std::move(*bytes), head, origin);
  choice.length = bytes->size();
  head.content_range = bytes->empty()
                           ? functions::content_range({RangeChoice::Kind::unsatisfiable}, file.size)
                           : functions::content_range(choice, file.size);
  return respond(206, std::move(*bytes), head, origin);
}

FileResponse write_answer(const FileJob& job, std::string_view body) {
  auto written = functions::write_bytes(job.path, body);
  if (!written) return text_answer(500, written.error(), job.origin);
  return respond(200, "", {}, job.origin);
}

}  // namespace

bool is_file_request(std::string_view uri) {
  return uri.starts_with(local_file_origin) && uri.size() > local_file_origin.size() &&
         uri[local_file_origin.size()] == '/';
}

FileDecision decide_file_request(const functions::FileUrls& urls, const FileRequest& request,
                                 const std::string& admitted_origin) {
  FileDecision decision;
  if (admitted_origin.empty()) return {refusal(403, "this page may not read local files"), {}};
  if (!request.origin.empty() && request.origin != admitted_origin)
    return {refusal(403, "this origin may not read local files"), {}};
  if (!is_file_request(request.uri)) return {refusal(403, "this URL names no file the host gave out"), {}};
  std::string_view url_path = std::string_view(request.uri).substr(local_file_origin.size());
  url_path = url_path.substr(0, url_path.find_first_of("?#"));
  auto path = urls.path_of(url_path);
  if (!path) return {refusal(403, "this URL names no file the host gave out"), {}};
  const std::string& method = request.method;
  if (method == "GET" || method == "HEAD")
    return {{}, FileJob{FileJob::Kind::read, std::move(*path), request.range, request.origin}};
  if (method == "POST") {
    // A page's fetch always names its origin on a POST; a form of another page would too.
    if (request.origin.empty())
      return {text_answer(403, "a write must come from the page's own script", ""), {}};
    return {{}, FileJob{FileJob::Kind::write, std::move(*path), "", request.origin}};
  }
  if (method == "OPTIONS" && !request.origin.empty()) {
    // The preflight of a fetch that sends a Range or writes.
    FileResponse preflight = respond(204, "", {}, request.origin);
    preflight.headers +=
        "\r\nAccess-Control-Allow-Methods: GET, HEAD, POST\r\nAccess-Control-Allow-Headers: Range, "
        "Content-Type";
    return {preflight, {}};
  }
  FileResponse refused = text_answer(405, "only GET, HEAD and POST are taken", request.origin);
  refused.headers += "\r\nAllow: GET, HEAD, POST";
  return {refused, {}};
}

FileResponse run_file_job(const FileJob& job, std::string_view body) {
  return job.kind == FileJob::Kind::write ? write_answer(job, body) : read_answer(job);
}

std::string mime_type_of(const std::filesystem::path& path) {
  const std::string extension = lower(path_to_utf8(path.extension()));
  static const std::pair<std::string_view, std::string_view> common[] = {
      {".html", "text/html"},        {".htm", "text/html"},         {".txt", "text/plain"},
      {".css", "text/css"},          {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".json", "application/json"}, {".csv", "text/csv"},          {".xml", "application/xml"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},         {".webp", "image/webp"},
      {".bmp", "image/bmp"},         {".ico", "image/x-icon"},      {".avif", "image/avif"},
      {".mp4", "video/mp4"},         {".webm", "video/webm"},       {".ogv", "video/ogg"},
      {".mp3", "audio/mpeg"},        {".wav", "audio/wav"},         {".ogg", "audio/ogg"},
      {".oga", "audio/ogg"},         {".flac", "audio/flac"},       {".m4a", "audio/mp4"},
      {".pdf", "application/pdf"},   {".wasm", "application/wasm"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"},        {".ttf", "font/ttf"},          {".otf", "font/otf"},
  };
  for (const auto& [known, type] : common) {
    if (extension == known) return std::string(type);
  }
  if (!extension.empty()) {
    wchar_t type[128] = L"";
    DWORD size = sizeof(type);
    const std::wstring key = windows::to_wide(extension);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, type, &size) ==
            ERROR_SUCCESS &&
        type[0] != L'\0')
      return windows::to_utf8(type);
  }
  return "application/octet-stream";
}

}  // namespace ulvetra::shell::webview2
