#pragma once
// Loopback peers for the relay tests: a server that records each request whole and answers as
// the test says, a listener that accepts connections and never answers, and a free port.
#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace ulvetra::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // the path as sent, before any decoding
  httplib::Headers headers;
  std::string body;
};

struct ServerAnswer {
  int status = 200;
  std::string body;
};

class RecordingServer {
 public:
  explicit RecordingServer(std::function<ServerAnswer(const RecordedRequest&)> answer);
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;  // "http://127.0.0.1:<port>" + path
  std::vector<RecordedRequest> requests() const;

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<RecordedRequest> requests_;
};

// The headers a request carried beyond the client's standard ones and the server's own records.
std::vector<std::pair<std::string, std::string>> extra_headers(const httplib::Headers& headers);

}  // namespace ulvetra::test
