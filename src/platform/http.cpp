#include "platform/http.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ulvetra::http {
namespace {

struct Target {
  std::string host;
  int port = 80;
  std::string path;
};

Result<Target> parse_url(const std::string& url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return fail(url + ": unsupported URL");
  std::string rest = url.substr(scheme.size());
  auto slash = rest.find('/');
  Target target;
  std::string authority = rest.substr(0, slash);
  target.path = slash == std::string::npos ? "/" : rest.substr(slash);
  auto colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    std::string port = authority.substr(colon + 1);
    authority.resize(colon);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
      return fail(url + ": invalid port");
    }
    target.port = std::stoi(port);
    if (target.port == 0 || target.port > 65535) return fail(url + ": invalid port");
  }
  if (authority.empty()) return fail(url + ": empty host");
  target.host = authority;
  return target;
}

std::string describe(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection:
      return "connection failed";
    case httplib::Error::ConnectionTimeout:
      return "connection timed out";
    case httplib::Error::Read:
      return "read failed or timed out";
    case httplib::Error::Write:
      return "write failed or timed out";
    case httplib::Error::Canceled:
      return "request cancelled";
    default:
      return "request failed (" + httplib::to_string(error) + ")";
  }
}

template <class Duration>
Duration at_most(Duration value, std::chrono::milliseconds bound) {
  return bound.count() > 0 && bound < value ? bound : value;
}

}  // namespace

namespace {
constexpr std::string_view body_read_error_suffix = ", read error";
}  // namespace

bool is_body_read_error(std::string_view error_text) { return error_text.ends_with(body_read_error_suffix); }

Result<Response> send(const Request& request) {
  auto target = parse_url(request.url);
  if (!target) return fail(target.error());

  const auto& limits = request.timeouts;
  httplib::Client client(target->host, target->port);
  client.set_keep_alive(false);
  client.set_connection_timeout(at_most(limits.connect, limits.overall));
  client.set_read_timeout(at_most(limits.read, limits.overall));
  client.set_write_timeout(at_most(limits.write, limits.overall));

  httplib::Request req;
  req.method = request.method;
  req.path = target->path;
  for (const auto& [name, value] : request.headers) req.headers.emplace(name, value);
  req.body = request.body;

  std::string body;
  bool too_long = false;
  std::atomic<bool> expired{false};
  // Reading stops at the limit or when the overall bound has passed; the rest is never read.
  req.content_receiver = [&](const char* data, size_t length, uint64_t, uint64_t) {
    if (expired) return false;
    if (body.size() + length > max_body_bytes) {
      too_long = true;
      return false;
    }
    body.append(data, length);
    return true;
  };

  httplib::Response res;
  httplib::Error error = httplib::Error::Success;
  bool ok = false;
  if (limits.overall.count() > 0) {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::thread worker([&] {
      bool sent = client.send(req, res, error);
      std::lock_guard guard(lock);
      ok = sent;
      done = true;
      finished.notify_all();
    });
    std::unique_lock guard(lock);
    if (!finished.wait_for(guard, limits.overall, [&] { return done; })) {
      expired = true;
      // Shutting the socket down wakes a blocked read; repeat in case it was not yet open.
      do {
        client.stop();
      } while (!finished.wait_for(guard, std::chrono::milliseconds(20), [&] { return done; }));
    }
    guard.unlock();
    worker.join();
    if (expired) return fail(request.url + ": request timed out");
  } else {
    ok = client.send(req, res, error);
  }

  if (too_long) return fail(request.url + ": reply body over 10 MiB" + std::string(body_read_error_suffix));
  if (!ok) return fail(request.url + ": " + describe(error));
  if (res.status >= 400) return fail(request.url + ": status code " + std::to_string(res.status));
  return Response{.status = res.status, .body = std::move(body)};
}

}  // namespace ulvetra::http
