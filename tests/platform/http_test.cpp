#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/http.h"
#include "support/loopback.h"

namespace ulvetra {
namespace {

using namespace std::chrono_literals;

// A loopback server on a free port, stopped and joined on destruction.
class LoopbackServer {
 public:
  LoopbackServer() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LoopbackServer() {
    server.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

TEST(Http, SendsMethodHeadersAndBody) {
  LoopbackServer loop;
  std::mutex lock;
  std::vector<std::string> seen;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard guard(lock);
    seen.push_back(req.method + " " + req.path + " " + req.get_header_value("X-Ulvetra-Source") + " [" +
                   req.body + "]");
    res.set_content("reply to " + req.method, "text/plain");
  };
  loop.server.Get("/a", record);
  loop.server.Post("/a", record);
  loop.server.Delete("/a", record);

  for (std::string method : {"GET", "POST", "DELETE"}) {
    auto reply = http::send({.method = method,
                             .url = loop.url("/a"),
                             .headers = {{"X-Ulvetra-Source", "test"}},
                             .body = method == "POST" ? "{\"x\":1}" : ""});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "reply to " + method);
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"GET /a test []", "POST /a test [{\"x\":1}]", "DELETE /a test []"}));
}

TEST(Http, StatusesFromFourHundredAreFailures) {
  LoopbackServer loop;
  loop.server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("body", "text/plain");
  });
  struct Case {
    int status;
    bool ok;
  } cases[] = {{200, true}, {204, true}, {302, true}, {399, true}, {400, false}, {404, false}, {503, false}};
  for (const auto& c : cases) {
    auto url = loop.url("/status/" + std::to_string(c.status));
    auto reply = http::send({.method = "GET", .url = url});
    ASSERT_EQ(bool(reply), c.ok) << c.status;
    if (c.ok) {
      EXPECT_EQ(reply->status, c.status);
    } else {
      EXPECT_EQ(reply.error(), url + ": status code " + std::to_string(c.status));
    }
  }
}

TEST(Http, BodyIsLimitedToTenMebibytes) {
  LoopbackServer loop;
  loop.server.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
  });
  std::atomic<size_t> sent{0};
  loop.server.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      static const std::string chunk(64 * 1024, 'y');
      sent += chunk.size();
      return sink.write(chunk.data(), chunk.size());
    });
  });

  auto exact =
      http::send({.method = "GET", .url = loop.url("/bytes/" + std::to_string(http::max_body_bytes))});
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->body.size(), http::max_body_bytes);

  auto over =
      http::send({.method = "GET", .url = loop.url("/bytes/" + std::to_string(http::max_body_bytes + 1))});
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().find("10 MiB"), std::string::npos) << over.error();

  // An endless reply ends in an error instead of being read for ever.
  auto endless = http::send({.method = "GET", .url = loop.url("/endless")});
  ASSERT_FALSE(endless);
}

TEST(Http, TransportFailuresCarryTheUrl) {
  auto url = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/health";
  auto refused = http::send({.method = "GET", .url = url});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(url + ": ")) << refused.error();

  for (std::string bad : {"https://127.0.0.1/", "ftp://x", "http://:80/", "http://127.0.0.1:99999/"}) {
    EXPECT_FALSE(http::send({.method = "GET", .url = bad})) << bad;
  }
}

TEST(Http, TimeoutsEndSlowReplies) {
  LoopbackServer loop;
  loop.server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("late", "text/plain");
  });
  // Headers at once, then one byte every 100 ms: no single read waits long.
  loop.server.Get("/drip", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 15) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(100ms);
      return sink.write("z", 1);
    });
  });

  auto patient = http::send({.method = "GET", .url = loop.url("/slow")});
  ASSERT_TRUE(patient) << patient.error();
  EXPECT_EQ(patient->body, "late");

  auto read_bound = http::send({.method = "GET", .url = loop.url("/slow"), .timeouts = {.read = 200ms}});
  EXPECT_FALSE(read_bound);

  auto dripped = http::send({.method = "GET", .url = loop.url("/drip"), .timeouts = {.read = 1000ms}});
  ASSERT_TRUE(dripped) << dripped.error();
  EXPECT_EQ(dripped->body, std::string(15, 'z'));

  auto overall =
      http::send({.method = "GET", .url = loop.url("/drip"), .timeouts = {.read = 1000ms, .overall = 500ms}});
  ASSERT_FALSE(overall);
  EXPECT_EQ(overall.error(), loop.url("/drip") + ": request timed out");
}

}  // namespace
}  // namespace ulvetra
