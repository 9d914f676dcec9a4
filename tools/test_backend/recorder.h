#pragma once
// The record file: one JSON object per line, each written whole with one append, so the server,
// its helper processes and concurrent requests never interleave their lines.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace test_backend {

using Json = nlohmann::ordered_json;

class Recorder {
 public:
  explicit Recorder(std::string path) : path_(std::move(path)) {}

  // Adds "time_ms", the wall-clock time in milliseconds since the Unix epoch, to each line.
  void write(Json event) const {
    if (path_.empty()) return;
    event["time_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // O_APPEND makes each single write land whole at the end, across processes too.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
  }

 private:
  std::string path_;
};

}  // namespace test_backend
