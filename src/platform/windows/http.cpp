// The HTTP client on Windows: WinHTTP, synchronous, one connection per request and closed after it,
// with the host's time-outs, caps and error kinds. The host resolves the name itself and tries
// each address in turn, so that a "localhost" whose [::1] never answers still reaches 127.0.0.1
// within the request's own deadline.
#include "platform/http.h"

#include <windows.h>
#include <winhttp.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/http_request_parts.h"
#include "platform/windows/http_addresses.h"
#include "platform/windows/wide.h"
#include "platform/windows/winsock.h"

namespace ulvetra::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr DWORD receive_buffer_bytes = 64 * 1024;

struct CloseInternet {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, CloseInternet>;

using request_parts::is_field_value;
using request_parts::is_token;
using request_parts::parse_url;
using request_parts::states_length;
using request_parts::Target;

// WinHTTP's codes are not in the system's message table; these are Microsoft's texts for them.
std::string winhttp_error_text(DWORD code) {
  static const std::map<DWORD, std::string_view> texts = {
      {ERROR_WINHTTP_TIMEOUT, "The operation timed out"},
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, "The server name or address could not be resolved"},
      {ERROR_WINHTTP_CANNOT_CONNECT, "A connection with the server could not be established"},
      {ERROR_WINHTTP_CONNECTION_ERROR, "The connection with the server was reset or terminated"},
      {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "The server response could not be parsed"},
      {ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, "The size of the reply's headers exceeds the limit"},
      {ERROR_WINHTTP_OPERATION_CANCELLED, "The operation was canceled"},
      {WSAETIMEDOUT, "The operation timed out"},
  };
  const auto known = texts.find(code);
  const std::string message = known != texts.end() ? std::string(known->second) : "WinHTTP error";
  return message + " (os error " + std::to_string(code) + ")";
}

// The numeric addresses of the host, in the resolver's order ("localhost": ::1, then 127.0.0.1).
tl::expected<std::vector<std::wstring>, std::string> addresses_of(const std::string& host) {
  windows::ensure_winsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* list = nullptr;
  const std::wstring name = windows::to_wide(host);
  if (const int code = ::GetAddrInfoW(name.c_str(), nullptr, &hints, &list); code != 0)
    return tl::unexpected(winhttp_error_text(ERROR_WINHTTP_NAME_NOT_RESOLVED) + ": " + std::to_string(code));
  std::vector<std::wstring> addresses;
  for (const ADDRINFOW* entry = list; entry != nullptr; entry = entry->ai_next) {
    wchar_t text[NI_MAXHOST];
    if (::GetNameInfoW(entry->ai_addr, static_cast<socklen_t>(entry->ai_addrlen), text, NI_MAXHOST, nullptr,
                       0, NI_NUMERICHOST) == 0 &&
        std::ranges::find(addresses, std::wstring(text)) == addresses.end())
      addresses.emplace_back(text);
  }
  ::FreeAddrInfoW(list);
  if (addresses.empty()) return tl::unexpected("no address for " + host);
  return addresses;
}

// The address that last took a connection for each host and port, tried first next time, so
// that only the first request of a run pays for an address that never answers.
std::mutex answered_lock;
std::map<std::string, std::wstring>& answered() {
  static auto* by_host = new std::map<std::string, std::wstring>();  // lives as long as the process
  return *by_host;
}

HINTERNET session() {
  // No proxy (the host talks to loopback), no user agent, shared by every request of the process.
  static HINTERNET handle =
      ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  return handle;
}

// The reply's status line and headers as WinHTTP keeps them, lines ended by CR LF.
tl::expected<std::wstring, DWORD> raw_head(HINTERNET handle) {
  std::wstring head(8192, L'\0');
  for (;;) {
    DWORD bytes = static_cast<DWORD>(head.size() * sizeof(wchar_t));
    if (::WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                              head.data(), &bytes, WINHTTP_NO_HEADER_INDEX)) {
      head.resize(bytes / sizeof(wchar_t));
      return head;
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_INSUFFICIENT_BUFFER) return tl::unexpected(code);
    head.resize(std::max<size_t>(head.size() * 2, bytes / sizeof(wchar_t) + 1));
  }
}

// Wine's WinHTTP reports a time-out of its socket as the socket's own code.
bool timed_out(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

int whole_ms(Clock::duration span) {
  const auto ms = std::chrono::ceil<milliseconds>(span).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 1, 1 << 30));
}

// Notes that the connection was made, so that a failure after it is never retried at another
// address: the server may have the request already.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER && context != 0)
    reinterpret_cast<std::atomic<bool>*>(context)->store(true);
}

// One try at one address. retry_elsewhere: the connection itself failed, so another address may
// still take it.
struct Attempt {
  tl::expected<Response, Error> outcome;
  bool retry_elsewhere = false;
};

class Exchange {
 public:
  Exchange(const Request& request, const Target& target, Clock::time_point overall)
      : request_(request), target_(target), overall_(overall) {}

  Attempt run(const std::wstring& address, Clock::time_point connect_by);

 private:
  tl::unexpected<Error> failure(ErrorKind kind, std::string_view reason) const {
    return tl::unexpected<Error>(Error{kind, request_.url + ": " + std::string(reason)});
  }
  // The step's own time-out, never past the overall deadline; nullopt when that has passed.
  std::optional<int> within(milliseconds step) const {
    const auto left = std::min(Clock::now() + step, overall_) - Clock::now();
    if (left <= Clock::duration::zero()) return std::nullopt;
    return whole_ms(left);
  }
  tl::expected<Response, Error> read_reply(HINTERNET handle);

  const Request& request_;
  const Target& target_;
  Clock::time_point overall_;
};

Attempt Exchange::run(const std::wstring& address, Clock::time_point connect_by) {
  const auto& limits = request_.timeouts;
  Internet connection(::WinHttpConnect(session(), address.c_str(), target_.port, 0));
  if (!connection)
    return {failure(ErrorKind::connect, "connection failed: " + winhttp_error_text(::GetLastError()))};
  const std::wstring method = windows::to_wide(request_.method);
  const std::wstring path = windows::to_wide(target_.path);
  Internet handle(::WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  if (!handle) return {failure(ErrorKind::invalid_request, winhttp_error_text(::GetLastError()))};
  std::atomic<bool> connected{false};
  auto* context = &connected;
  if (!::WinHttpSetOption(handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
      ::WinHttpSetStatusCallback(handle.get(), on_status, WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER, 0) ==
          WINHTTP_INVALID_STATUS_CALLBACK)
    return {failure(ErrorKind::connect, "connection failed: " + winhttp_error_text(::GetLastError()))};
  // The reply is the server's own: no redirect followed, no cookie or credential added, no reuse.
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION |
                   WINHTTP_DISABLE_KEEP_ALIVE;
  (void)::WinHttpSetOption(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  DWORD head_cap = max_head_bytes;
  (void)::WinHttpSetOption(handle.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &head_cap, sizeof head_cap);

  std::wstring headers = L"Host: " + windows::to_wide(target_.host_header) + L"\r\n";
  for (const auto& [name, value] : request_.headers)
    headers += windows::to_wide(name) + L": " + windows::to_wide(value) + L"\r\n";
  if (!request_.body.empty() || states_length(request_.method))
    headers += L"Content-Length: " + std::to_wstring(request_.body.size()) + L"\r\n";
  headers += L"Connection: close\r\n";
  if (!::WinHttpAddRequestHeaders(handle.get(), headers.c_str(), static_cast<DWORD>(-1L),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return {failure(ErrorKind::invalid_request, winhttp_error_text(::GetLastError()))};

  const auto connect_left = connect_by - Clock::now();
  auto write = within(limits.write);
  auto wait = within(limits.read);
  if (connect_left <= Clock::duration::zero() || !write || !wait)
    return {failure(ErrorKind::timeout, "connection timed out"), true};
  const int connect_ms = whole_ms(connect_left);
  // The receive time-out too: some WinHTTPs (Wine's) wait for the reply's head within the send.
  // The wait for the reply's head has its own option, which some WinHTTPs (Wine's) apply within the send.
  DWORD head_wait = static_cast<DWORD>(*wait);
  (void)::WinHttpSetOption(handle.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_wait,
                           sizeof head_wait);
  if (!::WinHttpSetTimeouts(handle.get(), connect_ms, connect_ms, *write, *wait))
    return {failure(ErrorKind::connect, "connection failed: " + winhttp_error_text(::GetLastError()))};
  const DWORD length = static_cast<DWORD>(request_.body.size());
  void* body = request_.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request_.body.data());
  if (!::WinHttpSendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, length, length, 0)) {
    const DWORD code = ::GetLastError();
    if (timed_out(code)) {
      if (connected) return {failure(ErrorKind::timeout, "timed out waiting for the reply")};
      return {failure(ErrorKind::timeout, "connection timed out"), true};
    }
    if (connected && code != ERROR_WINHTTP_CONNECTION_ERROR)
      return {failure(ErrorKind::no_reply, "no reply: " + winhttp_error_text(code))};
    switch (code) {
      case ERROR_WINHTTP_CANNOT_CONNECT:
        return {failure(ErrorKind::connect, "connection failed: " + winhttp_error_text(code)), true};
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return {failure(ErrorKind::resolve, "host not found: " + winhttp_error_text(code)), true};
      case ERROR_WINHTTP_CONNECTION_ERROR:
        return {failure(ErrorKind::write, "write failed: " + winhttp_error_text(code))};
      default:
        return {failure(ErrorKind::connect, "connection failed: " + winhttp_error_text(code))};
    }
  }
  return {read_reply(handle.get())};
}

tl::expected<Response, Error> Exchange::read_reply(HINTERNET handle) {
  const auto& limits = request_.timeouts;
  auto wait = within(limits.read);
  if (!wait) return failure(ErrorKind::timeout, "timed out waiting for the reply");
  (void)::WinHttpSetTimeouts(handle, *wait, *wait, *wait, *wait);
  DWORD head_wait = static_cast<DWORD>(*wait);
  (void)::WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_wait, sizeof head_wait);
  if (!::WinHttpReceiveResponse(handle, nullptr)) {
    const DWORD code = ::GetLastError();
    if (timed_out(code)) return failure(ErrorKind::timeout, "timed out waiting for the reply");
    switch (code) {
      // WinHTTP tells a close before any byte from a malformed head by neither code.
      case ERROR_WINHTTP_CONNECTION_ERROR:
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return failure(ErrorKind::no_reply, "no reply: " + winhttp_error_text(code));
      case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
        return failure(ErrorKind::read, "reply head over 64 KiB");
      default:
        return failure(ErrorKind::read, "reading the reply failed: " + winhttp_error_text(code));
    }
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return failure(ErrorKind::read, "reading the reply failed: " + winhttp_error_text(::GetLastError()));
  // A refused status fails the request whatever follows it; its body is never read.
  if (status >= 400) return failure(ErrorKind::status, "status code " + std::to_string(status));

  // The head's size is capped by WinHTTP; its line count here, as the Linux side caps it.
  auto head = raw_head(handle);
  if (!head) return failure(ErrorKind::read, "reading the reply failed: " + winhttp_error_text(head.error()));
  // Not every WinHTTP honours the head's size option (Wine does not).
  if (head->size() > max_head_bytes) return failure(ErrorKind::read, "reply head over 64 KiB");
  size_t lines = 0;
  for (size_t at = head->find(L"\r\n"); at != std::wstring::npos; at = head->find(L"\r\n", at + 2)) ++lines;
  // The status line and the empty line that ends the head are not header lines.
  if (lines > max_head_lines + 2) return failure(ErrorKind::read, "reply head over 100 lines");
  wchar_t length_text[32] = {};
  DWORD length_size = sizeof length_text;
  if (::WinHttpQueryHeaders(handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length_text,
                            &length_size, WINHTTP_NO_HEADER_INDEX)) {
    const unsigned long long announced = std::wcstoull(length_text, nullptr, 10);
    if (announced > max_body_bytes) return failure(ErrorKind::body_too_large, "reply body over 10 MiB");
  }

  Response response{.status = static_cast<int>(status), .body = {}};
  auto buffer = std::make_unique_for_overwrite<char[]>(receive_buffer_bytes);
  for (;;) {
    auto step = within(limits.read);
    if (!step) return failure(ErrorKind::read, "timed out reading the reply body");
    (void)::WinHttpSetTimeouts(handle, *step, *step, *step, *step);
    DWORD got = 0;
    if (!::WinHttpReadData(handle, buffer.get(), receive_buffer_bytes, &got)) {
      const DWORD code = ::GetLastError();
      if (timed_out(code)) return failure(ErrorKind::read, "timed out reading the reply body");
      return failure(ErrorKind::read, "reading the reply body failed: " + winhttp_error_text(code));
    }
    if (got == 0) return response;
    if (response.body.size() + got > max_body_bytes)
      return failure(ErrorKind::body_too_large, "reply body over 10 MiB");
    response.body.append(buffer.get(), got);
  }
}

}  // namespace

namespace {

tl::unexpected<Error> request_failure(const Request& request, ErrorKind kind, std::string_view reason) {
  return tl::unexpected<Error>(Error{kind, request.url + ": " + std::string(reason)});
}

// The URL's target, or why the request cannot be sent at all.
tl::expected<Target, Error> checked_target(const Request& request) {
  auto parsed = parse_url(request.url);
  if (!parsed) return request_failure(request, ErrorKind::invalid_url, parsed.error());
  if (!is_token(request.method))
    return request_failure(request, ErrorKind::invalid_request, "invalid method");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_field_value(value))
      return request_failure(request, ErrorKind::invalid_request, "invalid header " + name);
  }
  if (session() == nullptr)
    return request_failure(request, ErrorKind::connect,
                           "connection failed: " + winhttp_error_text(::GetLastError()));
  return std::move(*parsed);
}

tl::expected<Response, Error> send_resolved(const Request& request, const Target& target,
                                            std::vector<std::wstring> addresses, Clock::time_point start) {
  const auto& limits = request.timeouts;
  const auto overall = limits.overall.count() > 0 ? start + limits.overall : Clock::time_point::max();
  {
    std::lock_guard guard(answered_lock);
    if (auto it = answered().find(target.host_header); it != answered().end()) {
      if (auto known = std::ranges::find(addresses, it->second); known != addresses.end())
        std::rotate(addresses.begin(), known, known + 1);
    }
  }
  const auto connect_by = std::min(start + limits.connect, overall);
  Exchange exchange(request, target, overall);
  std::optional<tl::expected<Response, Error>> last;
  for (size_t i = 0; i < addresses.size(); ++i) {
    // Each address but the last gets its share of what is left, so that one that never answers
    // leaves time for the next.
    const auto left = connect_by - Clock::now();
    const auto share = left / static_cast<int64_t>(addresses.size() - i);
    auto attempt = exchange.run(addresses[i], Clock::now() + share);
    if (!attempt.retry_elsewhere) {
      if (attempt.outcome || attempt.outcome.error().kind != ErrorKind::connect) {
        std::lock_guard guard(answered_lock);
        answered()[target.host_header] = addresses[i];
      }
      return attempt.outcome;
    }
    last = std::move(attempt.outcome);
  }
  if (!last) return request_failure(request, ErrorKind::connect, "no address to connect to");
  return *last;
}

}  // namespace

tl::expected<Response, Error> send(const Request& request) {
  const auto start = Clock::now();
  auto target = checked_target(request);
  if (!target) return tl::unexpected(target.error());
  // Name resolution is outside the deadlines: the host only ever names loopback addresses.
  auto addresses = addresses_of(target->host);
  if (!addresses) return request_failure(request, ErrorKind::resolve, "host not found: " + addresses.error());
  return send_resolved(request, *target, std::move(*addresses), start);
}

namespace windows_detail {

tl::expected<Response, Error> send_to_addresses(const Request& request, std::vector<std::wstring> addresses) {
  const auto start = Clock::now();
  auto target = checked_target(request);
  if (!target) return tl::unexpected(target.error());
  return send_resolved(request, *target, std::move(addresses), start);
}

}  // namespace windows_detail

}  // namespace ulvetra::http
