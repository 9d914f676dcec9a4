#include "local_body.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "connection.h"

namespace test_backend {
namespace {

constexpr size_t kBigBodyBytes = 11 * 1024 * 1024;
// The header flood goes out in batches with a short rest between them, so that a client that
// keeps every line grows at a rate a watchdog can catch rather than in one burst.
constexpr size_t kFloodBatchBytes = 64 * 1024;
constexpr auto kFloodRest = std::chrono::milliseconds(2);
constexpr auto kDripInterval = std::chrono::milliseconds(1000);

struct ModeName {
  LocalBody mode;
  std::string_view name;
};
constexpr ModeName kModes[] = {
    {LocalBody::normal, ""},   {LocalBody::big, "big"},     {LocalBody::truncate, "truncate"},
    {LocalBody::drip, "drip"}, {LocalBody::flood, "flood"},
};

// One valid JSON document of exactly kBigBodyBytes bytes.
const std::string& big_body() {
  static const std::string body = [] {
    const std::string head = R"({"pending":[],"padding":")";
    const std::string tail = R"("})";
    return head + std::string(kBigBodyBytes - head.size() - tail.size(), 'x') + tail;
  }();
  return body;
}

std::string status_and_headers(size_t content_length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(content_length) + "\r\nConnection: close\r\n\r\n";
}

// The whole length announced, half the body sent, then the connection closed.
void send_truncated(const Connection& connection, const std::string& reply) {
  connection.send_all(status_and_headers(reply.size()) + reply.substr(0, reply.size() / 2));
  connection.close_both_ways();
}

// The body one byte a second, until it is complete or the client leaves.
void send_dripping(const Connection& connection, const std::string& reply) {
  if (!connection.send_all(status_and_headers(reply.size()))) return;
  for (char byte : reply) {
    if (connection.wait_for_close(kDripInterval)) break;
    if (!connection.send_all(std::string_view(&byte, 1))) break;
  }
  connection.close_both_ways();
}

// A status line, then header lines without end, until the client leaves.
void send_flood(const Connection& connection) {
  if (!connection.send_all("HTTP/1.1 200 OK\r\n")) return;
  std::string batch;
  for (unsigned long line = 0;;) {
    batch.clear();
    while (batch.size() < kFloodBatchBytes)
      batch += "X-Flood-" + std::to_string(line++) + ": " + std::string(160, 'f') + "\r\n";
    if (!connection.send_all(batch)) break;
    std::this_thread::sleep_for(kFloodRest);
  }
  connection.close_both_ways();
}

}  // namespace

std::optional<LocalBody> parse_local_body(const std::string& name) {
  for (const auto& row : kModes)
    if (row.name == name) return row.mode;
  return std::nullopt;
}

void answer_local(LocalBody mode, const httplib::Request& req, httplib::Response& res,
                  const std::string& reply, int status) {
  if (mode == LocalBody::normal) {
    res.status = status;
    return res.set_content(reply, "application/json");
  }
  if (mode == LocalBody::big) return res.set_content(big_body(), "application/json");
  auto connection = Connection::of(req);
  if (!connection) {
    res.status = 500;
    return res.set_content("test backend: the request's socket was not found", "text/plain");
  }
  if (mode == LocalBody::truncate) send_truncated(*connection, reply);
  if (mode == LocalBody::drip) send_dripping(*connection, reply);
  if (mode == LocalBody::flood) send_flood(*connection);
}

}  // namespace test_backend
