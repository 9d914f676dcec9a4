// The HTTP client on Linux: libcurl, one easy handle and one connection per request, driven by a
// multi handle so that the read and write time-outs bound each wait, not the whole transfer. The
// name is resolved by the system (libcurl would answer "localhost" itself, the web view does
// not), and libcurl races the address families, so a silent [::1] leaves time for 127.0.0.1.
#include "platform/http.h"

#include <curl/curl.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/http_request_parts.h"
#include "platform/posix/http_addresses.h"
#include "platform/socket_api.h"

namespace ulvetra::http {
namespace {

using Clock = std::chrono::steady_clock;
using request_parts::Target;
using std::chrono::milliseconds;

struct EasyDeleter {
  void operator()(CURL* handle) const { ::curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { ::curl_multi_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { ::curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

bool curl_ready() {
  static const bool ready = ::curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

bool append(List& list, const std::string& line) {
  curl_slist* longer = ::curl_slist_append(list.get(), line.c_str());
  if (longer == nullptr) return false;
  (void)list.release();
  list.reset(longer);
  return true;
}

// The numeric addresses of the host in the resolver's order; the numeric host itself needs none.
tl::expected<std::vector<std::string>, std::string> addresses_of(const std::string& host) {
  sockets::start();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list); code != 0)
    return tl::unexpected(sockets::resolver_error_text(code));
  sockets::AddressList owned(list);
  std::vector<std::string> addresses;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST];
    if (::getnameinfo(entry->ai_addr, static_cast<socklen_t>(entry->ai_addrlen), text, sizeof text, nullptr,
                      0, NI_NUMERICHOST) == 0 &&
        std::ranges::find(addresses, std::string(text)) == addresses.end())
      addresses.emplace_back(text);
  }
  if (addresses.empty()) return tl::unexpected("no address for " + host);
  return addresses;
}

// What the callbacks learn of the exchange while libcurl runs it.
struct Progress {
  Clock::time_point last_activity{};
  bool connected = false;
  bool request_sent = false;  // the whole body is handed to the connection
  curl_off_t sent = 0;
  size_t body_size = 0;

  bool head_started = false;
  bool head_complete = false;  // the final reply's status line and headers are in
  bool in_head = true;         // between a status line and the empty line that ends its head
  size_t head_bytes = 0;
  size_t head_lines = 0;
  int status = 0;
  std::optional<unsigned long long> announced;  // the final head's Content-Length
  bool chunked = false;

  std::optional<Error> failure;  // why a callback stopped the transfer (without the URL)
  std::string body;
};

// The first line of each head: "HTTP/1.1 200 OK".
std::optional<int> status_of(std::string_view line) {
  if (!line.starts_with("HTTP/")) return std::nullopt;
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return std::nullopt;
  int status = 0;
  for (char c : line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return std::nullopt;
    status = status * 10 + (c - '0');
  }
  return status;
}

size_t on_header(char* data, size_t size, size_t count, void* context) {
  auto& progress = *static_cast<Progress*>(context);
  const size_t bytes = size * count;
  const std::string_view line(data, bytes);
  progress.last_activity = Clock::now();
  progress.head_started = true;
  progress.head_bytes += bytes;
  if (progress.head_bytes > max_head_bytes) {
    progress.failure = Error{ErrorKind::read, "reply head over 64 KiB"};
    return 0;
  }
  if (line == "\r\n" || line == "\n") {
    // A 1xx reply is followed by another head; the trailers' end says nothing new.
    if (progress.in_head && progress.status >= 200) progress.head_complete = true;
    progress.in_head = false;
    if (progress.head_complete && progress.status >= 400) {
      progress.failure = Error{ErrorKind::status, "status code " + std::to_string(progress.status)};
      return 0;
    }
    if (progress.head_complete && progress.announced && *progress.announced > max_body_bytes) {
      progress.failure = Error{ErrorKind::body_too_large, "reply body over 10 MiB"};
      return 0;
    }
    return bytes;
  }
  if (!progress.in_head && !progress.head_complete) {
    if (auto status = status_of(line)) {
      progress.status = *status;
      progress.in_head = true;
      return bytes;
    }
  }
  if (progress.status == 0) {
    if (auto status = status_of(line)) {
      progress.status = *status;
      return bytes;
    }
  }
  if (++progress.head_lines > max_head_lines) {
    progress.failure = Error{ErrorKind::read, "reply head over 100 header lines"};
    return 0;
  }
  // The announced length refuses a body over the cap before any of it is read; libcurl itself
  // refuses lengths it cannot read.
  constexpr std::string_view length_name = "content-length:";
  if (progress.in_head && line.size() > length_name.size() &&
      ::strncasecmp(line.data(), length_name.data(), length_name.size()) == 0) {
    const std::string value(line.substr(length_name.size()));
    progress.announced = std::strtoull(value.c_str(), nullptr, 10);
  }
  constexpr std::string_view coding_name = "transfer-encoding:";
  if (progress.in_head && line.size() > coding_name.size() &&
      ::strncasecmp(line.data(), coding_name.data(), coding_name.size()) == 0)
    progress.chunked = true;  // libcurl reads no other coding
  return bytes;
}

size_t on_body(char* data, size_t size, size_t count, void* context) {
  auto& progress = *static_cast<Progress*>(context);
  const size_t bytes = size * count;
  progress.last_activity = Clock::now();
  if (progress.body.size() + bytes > max_body_bytes) {
    progress.failure = Error{ErrorKind::body_too_large, "reply body over 10 MiB"};
    return 0;
  }
  progress.body.append(data, bytes);
  return bytes;
}

int on_connected(void* context, char*, char*, int, int) {
  auto& progress = *static_cast<Progress*>(context);
  progress.connected = true;
  progress.last_activity = Clock::now();
  progress.request_sent = progress.body_size == 0;
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto& progress = *static_cast<Progress*>(context);
  if (sent > progress.sent) {
    progress.sent = sent;
    progress.last_activity = Clock::now();
    if (static_cast<size_t>(sent) >= progress.body_size) progress.request_sent = true;
  }
  return 0;
}

// The reason for a failure that libcurl reports, with its own text when it gave one.
std::string reason(CURLcode code, const char* details) {
  return details[0] != '\0' ? std::string(details) : std::string(::curl_easy_strerror(code));
}

class Exchange {
 public:
  Exchange(const Request& request, const Target& target, Clock::time_point start)
      : request_(request), target_(target), start_(start) {}

  tl::expected<Response, Error> run(const std::vector<std::string>& addresses);

 private:
  tl::unexpected<Error> failure(ErrorKind kind, std::string_view why) const {
    return tl::unexpected<Error>(Error{kind, request_.url + ": " + std::string(why)});
  }
  bool configure(CURL* easy, const std::vector<std::string>& addresses);
  // The failure a time-out at this point of the exchange is.
  tl::unexpected<Error> timed_out() const;
  tl::expected<Response, Error> outcome(CURLcode code);

  const Request& request_;
  const Target& target_;
  Clock::time_point start_;
  Progress progress_;
  List headers_;
  List resolve_;
  char details_[CURL_ERROR_SIZE] = {};
};

bool Exchange::configure(CURL* easy, const std::vector<std::string>& addresses) {
  const auto& limits = request_.timeouts;
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && ::curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, request_.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http");
  set(CURLOPT_ERRORBUFFER, details_);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // The server is local: no proxy from the environment, no redirect, no cookie, no reuse.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NOPROXY, "*");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_FRESH_CONNECT, 1L);
  // The path goes out as the caller wrote it ("/c/%2E" is not "/c/").
  set(CURLOPT_PATH_AS_IS, 1L);
  // Reads of 16 KiB (the default) make a 1 MiB reply take about 20 ms over loopback, 0.8 ms so.
  set(CURLOPT_BUFFERSIZE, 256L * 1024);
  const auto connect = limits.overall.count() > 0 ? std::min(limits.connect, limits.overall) : limits.connect;
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<int64_t>(connect.count(), 1)));

  if (!addresses.empty()) {
    // The system's answer, not libcurl's own (it names "localhost" without asking the system).
    std::string entry = target_.host + ":" + std::to_string(target_.port) + ":";
    for (size_t i = 0; i < addresses.size(); ++i) {
      const bool v6 = addresses[i].find(':') != std::string::npos;
      entry += (i > 0 ? "," : "") + (v6 ? "[" + addresses[i] + "]" : addresses[i]);
    }
    ok = ok && append(resolve_, entry);
    set(CURLOPT_RESOLVE, resolve_.get());
  }

  // The caller's headers, "Host" and "Connection: close"; libcurl's "Accept" and "Expect" and a
  // form's "Content-Type" are not the caller's.
  ok = ok && append(headers_, "Host: " + target_.host_header);
  bool has_type = false;
  for (const auto& [name, value] : request_.headers) {
    has_type = has_type || ::strcasecmp(name.c_str(), "Content-Type") == 0;
    ok = ok && append(headers_, value.empty() ? name + ";" : name + ": " + value);
  }
  ok = ok && append(headers_, "Connection: close") && append(headers_, "Accept:") &&
       append(headers_, "Expect:");
  const bool with_body = !request_.body.empty() || request_parts::states_length(request_.method);
  if (with_body && !has_type) ok = ok && append(headers_, "Content-Type:");
  set(CURLOPT_HTTPHEADER, headers_.get());

  if (with_body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    set(CURLOPT_POSTFIELDS, request_.body.data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  if (request_.method != (with_body ? "POST" : "GET")) set(CURLOPT_CUSTOMREQUEST, request_.method.c_str());

  progress_.body_size = request_.body.size();
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &progress_);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &progress_);
  set(CURLOPT_PREREQFUNCTION, on_connected);
  set(CURLOPT_PREREQDATA, &progress_);
  set(CURLOPT_XFERINFOFUNCTION, on_progress);
  set(CURLOPT_XFERINFODATA, &progress_);
  set(CURLOPT_NOPROGRESS, 0L);
  return ok;
}

tl::unexpected<Error> Exchange::timed_out() const {
  if (!progress_.connected) return failure(ErrorKind::timeout, "connection timed out");
  if (!progress_.request_sent) return failure(ErrorKind::timeout, "write timed out");
  if (progress_.head_complete) return failure(ErrorKind::read, "timed out reading the reply body");
  return failure(ErrorKind::timeout, "timed out waiting for the reply");
}

tl::expected<Response, Error> Exchange::outcome(CURLcode code) {
  if (progress_.failure) return failure(progress_.failure->kind, progress_.failure->text);
  if (code == CURLE_OK) {
    // libcurl takes a close within the head for its end.
    if (!progress_.head_complete) return failure(ErrorKind::read, "reply head broke off");
    if (progress_.status >= 400)
      return failure(ErrorKind::status, "status code " + std::to_string(progress_.status));
    return Response{.status = progress_.status, .body = std::move(progress_.body)};
  }
  const std::string why = reason(code, details_);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return failure(ErrorKind::resolve, "host not found: " + why);
    case CURLE_COULDNT_CONNECT:
      return failure(ErrorKind::connect, "connection failed: " + why);
    case CURLE_OPERATION_TIMEDOUT:
      return timed_out();
    case CURLE_FILESIZE_EXCEEDED:
      return failure(ErrorKind::body_too_large, "reply body over 10 MiB");
    case CURLE_SEND_ERROR:
      if (!progress_.request_sent) return failure(ErrorKind::write, "write failed: " + why);
      break;
    case CURLE_PARTIAL_FILE:
      if (!progress_.head_complete) return failure(ErrorKind::read, "reply head broke off");
      if (progress_.chunked)
        return failure(ErrorKind::read, "chunked reply body broke off before its last chunk");
      if (progress_.announced)
        return failure(ErrorKind::read, "reply body broke off after " +
                                            std::to_string(progress_.body.size()) + " of " +
                                            std::to_string(*progress_.announced) + " bytes");
      break;
    case CURLE_GOT_NOTHING:
      if (progress_.head_started) return failure(ErrorKind::read, "reply head broke off");
      return failure(ErrorKind::no_reply, "connection closed without a reply");
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
      // Bytes came, but not an HTTP/1.x reply ("HTTP/0.9", a four-digit status).
      return failure(ErrorKind::read, "reading the reply failed: " + why);
    case CURLE_OUT_OF_MEMORY:
      // libcurl holds one header line whole: an endless one ends here, past the head's cap.
      if (progress_.connected && !progress_.head_complete)
        return failure(ErrorKind::read, "reply head over 64 KiB");
      break;
    default:
      break;
  }
  if (!progress_.head_started) return failure(ErrorKind::no_reply, "no reply: " + why);
  if (progress_.head_complete) return failure(ErrorKind::read, "reading the reply body failed: " + why);
  return failure(ErrorKind::read, "reading the reply failed: " + why);
}

tl::expected<Response, Error> Exchange::run(const std::vector<std::string>& addresses) {
  Easy easy(::curl_easy_init());
  Multi multi(::curl_multi_init());
  if (!easy || !multi || !configure(easy.get(), addresses))
    return failure(ErrorKind::invalid_request, "the request could not be prepared");
  if (::curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
    return failure(ErrorKind::invalid_request, "the request could not be prepared");

  const auto& limits = request_.timeouts;
  const auto overall = limits.overall.count() > 0 ? start_ + limits.overall : Clock::time_point::max();
  std::optional<CURLcode> done;
  while (!done) {
    int running = 0;
    if (::curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = ::curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) done = message->data.result;
    }
    if (done || running == 0) break;
    // libcurl bounds the connection itself; each later wait has its own time-out, all of them
    // the overall one.
    auto deadline = overall;
    if (progress_.connected) {
      const auto step = progress_.request_sent ? limits.read : limits.write;
      deadline = std::min(deadline, progress_.last_activity + step);
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      (void)::curl_multi_remove_handle(multi.get(), easy.get());
      return timed_out();
    }
    const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
    const int wait = static_cast<int>(std::clamp<int64_t>(left, 1, 1000));
    if (::curl_multi_poll(multi.get(), nullptr, 0, wait, nullptr) != CURLM_OK) break;
  }
  (void)::curl_multi_remove_handle(multi.get(), easy.get());
  if (!done) {
    if (progress_.failure) return outcome(CURLE_WRITE_ERROR);
    return failure(ErrorKind::read, "reading the reply failed: the transfer stopped");
  }
  return outcome(*done);
}

tl::unexpected<Error> request_failure(const Request& request, ErrorKind kind, std::string_view why) {
  return tl::unexpected<Error>(Error{kind, request.url + ": " + std::string(why)});
}

// The URL's target, or why the request cannot be sent at all.
tl::expected<Target, Error> checked_target(const Request& request) {
  auto parsed = request_parts::parse_url(request.url);
  if (!parsed) return request_failure(request, ErrorKind::invalid_url, parsed.error());
  if (!request_parts::is_token(request.method))
    return request_failure(request, ErrorKind::invalid_request, "invalid method");
  for (const auto& [name, value] : request.headers) {
    if (!request_parts::is_token(name) || !request_parts::is_field_value(value))
      return request_failure(request, ErrorKind::invalid_request, "invalid header " + name);
  }
  if (!curl_ready())
    return request_failure(request, ErrorKind::connect, "connection failed: libcurl did not start");
  return std::move(*parsed);
}

bool is_numeric(const std::string& host) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return false;
  ::freeaddrinfo(list);
  return true;
}

}  // namespace

tl::expected<Response, Error> send(const Request& request) {
  const auto start = Clock::now();
  auto target = checked_target(request);
  if (!target) return tl::unexpected(target.error());
  std::vector<std::string> addresses;
  if (!is_numeric(target->host)) {
    // Name resolution is outside the deadlines: the host only ever names loopback addresses.
    auto resolved = addresses_of(target->host);
    if (!resolved) return request_failure(request, ErrorKind::resolve, "host not found: " + resolved.error());
    addresses = std::move(*resolved);
  }
  return Exchange(request, *target, start).run(addresses);
}

namespace posix_detail {

tl::expected<Response, Error> send_to_addresses(const Request& request, std::vector<std::string> addresses) {
  const auto start = Clock::now();
  auto target = checked_target(request);
  if (!target) return tl::unexpected(target.error());
  return Exchange(request, *target, start).run(addresses);
}

}  // namespace posix_detail

}  // namespace ulvetra::http
