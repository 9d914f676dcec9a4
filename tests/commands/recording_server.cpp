/*
 * Runs an HTTP server on a loopback port in its own thread, keeps a copy of each routed request
 * and lets the test's function choose the reply. The constructor returns only once the server is
 * running, and the destructor stops it before joining.
 */
#include "recording_server.h"

#include <set>

namespace ulvetra::test {
RecordingServer::RecordingServer(std::function<ServerAnswer(const RecordedRequest&)> answer) {
  // Routed handlers, not a pre-routing one: only these see the request body.
  auto handler = [this, answer = std::move(answer)](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded{req.method, req.target, req.headers, req.body};
    {
      // The lock covers only the push, so the answer function may itself call requests().
      // Recording comes before answering, so a client that has its reply finds its request in the
      // list.
      std::lock_guard guard(lock_);
      requests_.push_back(recorded);
    }
    auto reply = answer(recorded);
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
  };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Delete(".*", handler);
  // Binding happens before the thread starts, so the port is known when url() is first used.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the test server");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();
}

RecordingServer::~RecordingServer() {
  // Listening returns only after the stop, so joining first would hang.
  server_.stop();
  thread_.join();
}

std::string RecordingServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> RecordingServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<std::pair<std::string, std::string>> extra_headers(const httplib::Headers& headers) {
  // The last four names are added by the server library and never travelled over the wire.
  static const std::set<std::string> standard = {
      "Host",        "Accept",      "User-Agent", "Content-Length", "Connection", "Accept-Encoding",
      "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
  std::vector<std::pair<std::string, std::string>> extra;
  for (const auto& [name, value] : headers)
    if (!standard.contains(name)) extra.emplace_back(name, value);
  return extra;
}

}  // namespace ulvetra::test
