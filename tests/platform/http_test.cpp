/*
 * Drives http::send from the server's side: LoopbackServer answers through httplib where only the
 * result matters, and RawServer sends hand-written bytes or records the request as it arrived.
 * Failures are checked by their ErrorKind and, in many cases, by a text that starts with the URL.
 * Reply parsing runs from a table: reply_cases() builds the entries with reads() and fails(), one
 * server sends the bytes of the current entry and expect_outcome() compares. Handlers run on the
 * servers' threads, so changing state they share with a test is guarded by a mutex or held in an
 * atomic.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "platform/http.h"
#include "platform/posix/http_addresses.h"
#include "support/loopback.h"
#include "support/raw_server.h"

namespace ulvetra::http {
// Lives in http, the namespace of Error, because that is where argument-dependent lookup finds it
// when a check streams reply.error().
std::ostream& operator<<(std::ostream& os, const Error& error) {
  return os << to_string(error.kind) << ": " << error.text;
}
}  // namespace ulvetra::http

namespace ulvetra {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;
using test::RawServer;
using Clock = std::chrono::steady_clock;

// A loopback server on a free port, stopped and joined on destruction.
class LoopbackServer {
 public:
  // Binding comes before the thread starts, so port_ is set once and url() is right from then on.
  // The wait makes sure the server is running before a test sends anything and before the
  // destructor can call stop().
  LoopbackServer() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  // stop() makes listen_after_bind() return, and only then can the join end. Without the join,
  // destroying a running std::thread would end the process.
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
  // Each send waits for its reply before the next begins, so the lines stand in the order of the
  // loop.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"GET /a test []", "POST /a test [{\"x\":1}]", "DELETE /a test []"}));
}

TEST(Http, WritesTheCallersHeadersAndOnlyTheStandardOnes) {
  RawServer server([](RawConnection& c) { c.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  struct Case {
    http::Request request;
    std::string wire;  // the request exactly as the server receives it
  };
  // The expected order is Host, the caller's headers, Connection, then Content-Length, which POST
  // and DELETE carry even when it is 0 and GET does not. The fragment is dropped, %2E stays
  // encoded and an empty path becomes /. The é in the JSON body takes two bytes in UTF-8, so its
  // 12 characters give a Content-Length of 13.
  const std::vector<Case> cases = {
      {{.method = "GET", .url = server.url("/a/b?c=1#fragment"), .headers = {{"X-Ulvetra-Token", "t"}}},
       "GET /a/b?c=1 HTTP/1.1\r\n" + host + "X-Ulvetra-Token: t\r\nConnection: close\r\n\r\n"},
      {{.method = "POST", .url = server.url("/shutdown"), .headers = {{"X-Ulvetra-Source", "host"}}},
       "POST /shutdown HTTP/1.1\r\n" + host +
           "X-Ulvetra-Source: host\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {{.method = "DELETE", .url = server.url("/c/%2E")},
       "DELETE /c/%2E HTTP/1.1\r\n" + host + "Connection: close\r\nContent-Length: 0\r\n\r\n"},
      {{.method = "POST",
        .url = server.url("/json"),
        .headers = {{"Content-Type", "application/json"}, {"X-Ulvetra-Token", "t"}},
        .body = R"({"mode":"é"})"},
       "POST /json HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nX-Ulvetra-Token: t\r\nConnection: close\r\nContent-Length: "
           "13\r\n\r\n{\"mode\":\"é\"}"},
      {{.method = "GET", .url = server.url("")}, "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    auto reply = http::send(c.request);
    EXPECT_TRUE(reply) << c.request.url << ": " << reply.error();
  }
  // Whole requests are compared, so a header added by libcurl on its own, such as Accept, fails
  // the test as much as a missing one.
  auto received = server.requests();
  ASSERT_EQ(received.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(received[i], cases[i].wire) << cases[i].request.url;
}

TEST(Http, RefusesRequestsThatCannotBeWritten) {
  RawServer server([](RawConnection& c) { c.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
  // Each would break the line structure of a request: a line break in a value would start a header
  // of its own, a header name may hold no space, and a space in the method would add a field to
  // the request line.
  const std::vector<http::Request> cases = {
      {.method = "GET", .url = server.url("/"), .headers = {{"X-Bad", "a\r\nInjected: yes"}}},
      {.method = "GET", .url = server.url("/"), .headers = {{"Bad Name", "v"}}},
      {.method = "GET /x", .url = server.url("/")},
  };
  for (const auto& request : cases) {
    auto reply = http::send(request);
    ASSERT_FALSE(reply) << request.method;
    EXPECT_EQ(reply.error().kind, http::ErrorKind::invalid_request) << reply.error();
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(Http, StatusesFromFourHundredAreFailures) {
  LoopbackServer loop;
  loop.server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("body", "text/plain");
  });
  // 399 and 400 stand on either side of the border. 302 is handed back as it is, and the route's
  // body text stays out of the error of a refused status.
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
      EXPECT_EQ(reply.error().kind, http::ErrorKind::status);
      EXPECT_EQ(reply.error().text, url + ": status code " + std::to_string(c.status));
    }
  }
}

TEST(Http, ARefusedStatusFailsBeforeItsBodyIsRead) {
  // The body would break off and is over the cap: neither matters once the status refuses.
  for (std::string head : {"HTTP/1.1 503 Busy\r\nContent-Length: 100\r\n\r\nhalf",
                           "HTTP/1.1 403 Forbidden\r\nContent-Length: 99999999999\r\n\r\n"}) {
    RawServer server([&](RawConnection& c) { c.send(head); });
    auto reply = http::send({.method = "GET", .url = server.url("/s")});
    ASSERT_FALSE(reply);
    // "HTTP/1.1 " takes characters 0 to 8, so the three from 9 on are the code: 503 and 403.
    EXPECT_EQ(reply.error().text, server.url("/s") + ": status code " + head.substr(9, 3));
  }
}

TEST(Http, BodyIsLimitedToTenMebibytes) {
  LoopbackServer loop;
  loop.server.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
  });
  std::atomic<size_t> sent{0};
  loop.server.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    // The provider never calls sink.done(), so the reply goes on until a write fails, which
    // happens once the client has closed the connection.
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      static const std::string chunk(64 * 1024, 'y');
      sent += chunk.size();
      return sink.write(chunk.data(), chunk.size());
    });
  });

  // The cap is inclusive: exactly max_body_bytes is a reply, and one byte more, further down, is
  // body_too_large.
  auto exact =
      http::send({.method = "GET", .url = loop.url("/bytes/" + std::to_string(http::max_body_bytes))});
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->body.size(), http::max_body_bytes);

  auto over =
      http::send({.method = "GET", .url = loop.url("/bytes/" + std::to_string(http::max_body_bytes + 1))});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, http::ErrorKind::body_too_large);
  EXPECT_NE(over.error().text.find("10 MiB"), std::string::npos) << over.error();

  // An endless reply ends in an error instead of being read for ever.
  auto endless = http::send({.method = "GET", .url = loop.url("/endless")});
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().kind, http::ErrorKind::body_too_large);
}

TEST(Http, TransportFailuresCarryTheUrl) {
  auto url = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/health";
  auto refused = http::send({.method = "GET", .url = url});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::ErrorKind::connect);
  EXPECT_TRUE(refused.error().text.starts_with(url + ": connection failed")) << refused.error();

  // A name without an address is told apart from a refused connection (RFC 6761: never resolves).
  const std::string nowhere = "http://no-such-host.invalid:8001/health";
  auto unresolved = http::send({.method = "GET", .url = nowhere});
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().kind, http::ErrorKind::resolve);
  EXPECT_TRUE(unresolved.error().text.starts_with(nowhere + ": host not found: ")) << unresolved.error();

  // In turn: two schemes other than http, no host, a port above 65535, an empty port, an unclosed
  // bracket, a user part and a bare space. The error quotes the URL as it was given.
  for (std::string bad :
       {"https://127.0.0.1/", "ftp://x", "http://:80/", "http://127.0.0.1:99999/", "http://127.0.0.1:/",
        "http://[::1/", "http://u@127.0.0.1/", "http://127.0.0.1/a b"}) {
    auto reply = http::send({.method = "GET", .url = bad});
    ASSERT_FALSE(reply) << bad;
    EXPECT_EQ(reply.error().kind, http::ErrorKind::invalid_url) << reply.error();
    EXPECT_TRUE(reply.error().text.starts_with(bad + ": ")) << reply.error();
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
      // offset counts the bytes written so far, one for each call, so the reply ends after 15
      // bytes and about 1.5 s.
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
  ASSERT_FALSE(read_bound);
  EXPECT_EQ(read_bound.error().kind, http::ErrorKind::timeout);

  // The reply takes about 1.5 s in all, more than the 1 s allowed for reading, and still passes:
  // that bound applies to a single wait, and each wait here is about 100 ms.
  auto dripped = http::send({.method = "GET", .url = loop.url("/drip"), .timeouts = {.read = 1000ms}});
  ASSERT_TRUE(dripped) << dripped.error();
  EXPECT_EQ(dripped->body, std::string(15, 'z'));

  // The head came, so a body that outlasts the deadline is a reply that cannot be read.
  auto overall =
      http::send({.method = "GET", .url = loop.url("/drip"), .timeouts = {.read = 1000ms, .overall = 500ms}});
  ASSERT_FALSE(overall);
  EXPECT_EQ(overall.error().kind, http::ErrorKind::read);
  EXPECT_EQ(overall.error().text, loop.url("/drip") + ": timed out reading the reply body");
}

// A peer that sends one byte at a time, forever: only the overall deadline ends the request.
TEST(Http, TheOverallDeadlineEndsADrip) {
  struct Case {
    std::string label;
    std::string head;  // sent at once; then "x" every 100 ms
    http::ErrorKind kind;
    std::string reason;
  };
  // None of these can complete before the deadline: 600 ms leave room for about six bytes, while
  // the first case announces 1000, the second a chunk of hexadecimal 1000, which is 4096, and the
  // third never ends its header line. Since its head is not whole, the third counts as timeout and
  // not as read.
  const std::vector<Case> cases = {
      {"body", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", http::ErrorKind::read,
       "timed out reading the reply body"},
      {"chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n", http::ErrorKind::read,
       "timed out reading the reply body"},
      {"head", "HTTP/1.1 200 OK\r\nX-Slow: ", http::ErrorKind::timeout, "timed out waiting for the reply"},
  };
  const auto bound = 600ms;
  for (const auto& c : cases) {
    RawServer server([&](RawConnection& conn) {
      if (!conn.send(c.head)) return;
      while (conn.pause(100ms) && conn.send("x")) {
      }
    });
    auto start = Clock::now();
    auto reply = http::send({.method = "GET", .url = server.url("/drip"), .timeouts = {.overall = bound}});
    auto took = Clock::now() - start;
    ASSERT_FALSE(reply) << c.label;
    EXPECT_EQ(reply.error().kind, c.kind) << c.label << ": " << reply.error();
    EXPECT_EQ(reply.error().text, server.url("/drip") + ": " + c.reason) << c.label;
    // 1.8 s leaves a slow machine some room and is still far below the 100 s that 1000 bytes at
    // this pace would take.
    EXPECT_LT(took, 3 * bound) << c.label;
  }
}

// One reply, as bytes up to the server's close, and what the client makes of it.
struct ReplyCase {
  std::string label;
  std::string wire;
  std::optional<std::string> body;  // the body read; nullopt when the reply fails
  // status is compared only when body is set; kind and reason only when it is not.
  int status = 200;
  http::ErrorKind kind = http::ErrorKind::read;
  // Left empty, the text after the URL is not compared.
  std::string reason{};  // the failure text after "<URL>: "
};

ReplyCase reads(std::string label, std::string wire, std::string body, int status = 200) {
  return {std::move(label), std::move(wire), std::move(body), status};
}
ReplyCase fails(std::string label, std::string wire, std::string reason,
                http::ErrorKind kind = http::ErrorKind::read) {
  return {std::move(label), std::move(wire), std::nullopt, 0, kind, std::move(reason)};
}

// A reply whose status line and headers take exactly `bytes`, then the body "ok".
std::string head_of_size(size_t bytes) {
  const std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
  const std::string end = "\r\nContent-Length: 2\r\n\r\n";
  // The fixed parts take 24 and 23 bytes, the blank line included, so 65536 bytes need 65489 of
  // padding. With bytes below 47 the subtraction would wrap round to a huge length.
  return start + std::string(bytes - start.size() - end.size(), 'p') + end + "ok";
}

// A reply with `lines` header lines, then the body "ok".
std::string head_with_lines(size_t lines) {
  std::string wire = "HTTP/1.1 200 OK\r\n";
  // Starts at 1 because Content-Length is one of the lines: for 100, X-Line-1 to X-Line-99 and
  // then Content-Length. The status line and the blank line are not counted.
  for (size_t i = 1; i < lines; ++i) wire += "X-Line-" + std::to_string(i) + ": v\r\n";
  return wire + "Content-Length: 2\r\n\r\nok";
}

// A chunked reply with `lines` header lines and `trailers` trailer lines of `pad` bytes each.
std::string chunked_with_trailers(size_t lines, size_t trailers, size_t pad = 1) {
  std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
  // Starts at 1 because Transfer-Encoding is the first of the lines.
  for (size_t i = 1; i < lines; ++i)
    wire += "X-Line-" + std::to_string(i) + ": " + std::string(pad, 'h') + "\r\n";
  wire += "\r\n2\r\nok\r\n0\r\n";
  // Trailers follow the last chunk, the one of size 0. With 40 lines, 40 trailers and a pad of
  // 1000, the head alone has about 39500 bytes and the trailers bring it past 64 KiB at only 80
  // lines, so it is the byte cap that trips.
  for (size_t i = 0; i < trailers; ++i)
    wire += "X-Trailer-" + std::to_string(i) + ": " + std::string(pad, 't') + "\r\n";
  return wire + "\r\n";
}

// Cuts the body into chunks of the given size, which must not be 0 or the loop would stand still.
// 10 MiB by 100000 gives 104 chunks headed 186a0 and a last one of 85760 bytes, headed 14f00. An
// empty body gives only the closing chunk.
std::string chunked(const std::string& body, size_t chunk) {
  std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size[32];
  for (size_t at = 0; at < body.size(); at += chunk) {
    auto part = body.substr(at, chunk);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    wire += size + part + "\r\n";
  }
  return wire + "0\r\n\r\n";
}

// The replies that are read come first, then the failures, with cases on either side of a limit:
// 100 and 101 lines, 64 KiB and one byte more, 10485760 and 10485761. The server's close follows
// the bytes of a case, so "until the end" is whole without a length, while a body shorter than its
// Content-Length has broken off.
std::vector<ReplyCase> reply_cases() {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string te = ok + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string ten_mib(http::max_body_bytes, 'b');
  // The cases fix which framing wins: a 204 has no body whatever its Content-Length says, chunked
  // beats Content-Length, and without either the body runs to the close. A Content-Length over the
  // cap is refused on its announcement alone. A chunk size is not: hexadecimal A00001 is 10485761,
  // one over 10 MiB, but as no data follows, the failure is the break-off.
  return {
      reads("Content-Length", ok + "Content-Length: 5\r\n\r\nhello", "hello"),
      reads("bytes after the body are not read", ok + "Content-Length: 2\r\n\r\nhello", "he"),
      reads("empty body", ok + "Content-Length: 0\r\n\r\n", ""),
      reads("repeated equal lengths", ok + "Content-Length: 2\r\ncontent-length: 2, 2\r\n\r\nok", "ok"),
      reads("chunked with extensions and trailers",
            te + "5;name=value\r\nhello\r\n6 ; a=\"b;c\" ;d\r\n world\r\n0;last\r\nX-Trailer: t\r\n\r\n",
            "hello world"),
      reads("chunk sizes in either case", te + "A\r\n0123456789\r\nb\r\nabcdefghijk\r\n0\r\n\r\n",
            "0123456789abcdefghijk"),
      reads("chunked wins over Content-Length",
            ok + "Content-Length: 100\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", "ok"),
      reads("read until close", ok + "Content-Type: text/plain\r\n\r\nuntil the end", "until the end"),
      reads("HTTP/1.0 without a length", "HTTP/1.0 200 OK\r\n\r\nold", "old"),
      reads("bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", "ok"),
      reads("status line without a reason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", "ok"),
      reads("folded header line", ok + "X-A: a\r\n b\r\nContent-Length: 2\r\n\r\nok", "ok"),
      reads("interim reply first", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok",
            "ok"),
      reads("no content", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", "", 204),
      reads("redirect status is a reply", "HTTP/1.1 302 Found\r\nContent-Length: 2\r\n\r\nok", "ok", 302),
      reads("head of exactly 64 KiB", head_of_size(http::max_head_bytes), "ok"),
      reads("100 header lines", head_with_lines(http::max_head_lines), "ok"),
      reads("100 header and trailer lines", chunked_with_trailers(60, 40), "ok"),
      reads("10 MiB by Content-Length", ok + "Content-Length: 10485760\r\n\r\n" + ten_mib, ten_mib),
      reads("10 MiB chunked", chunked(ten_mib, 100000), ten_mib),

      // A reason left empty is libcurl's own.
      fails("nothing", "", "connection closed without a reply", http::ErrorKind::no_reply),
      fails("status line broken off", "HTTP/1.1 20", "connection closed without a reply",
            http::ErrorKind::no_reply),
      fails("Content-Length body broken off", ok + "Content-Length: 10\r\n\r\nhalf",
            "reply body broke off after 4 of 10 bytes"),
      fails("chunked body without its last chunk", te + "5\r\nhello\r\n",
            "chunked reply body broke off before its last chunk"),
      fails("chunk broken off", te + "5\r\nhel", "chunked reply body broke off before its last chunk"),
      fails("trailers broken off", te + "0\r\nX-Trailer: t\r\n",
            "chunked reply body broke off before its last chunk"),
      fails("head broken off", ok + "X-Cut: a\r\n", "reply head broke off"),
      fails("head with a length broken off", ok + "Content-Length: 2\r\nX-Cut: a\r\n",
            "reply head broke off"),
      fails("protocol switch", "HTTP/1.1 101 Switching Protocols\r\n\r\n", "reply head broke off"),
      fails("head over 64 KiB", head_of_size(http::max_head_bytes + 1), "reply head over 64 KiB"),
      fails("101 header lines", head_with_lines(http::max_head_lines + 1),
            "reply head over 100 header lines"),
      fails("trailer lines count with the head", chunked_with_trailers(60, 41),
            "reply head over 100 header lines"),
      fails("trailer bytes count with the head", chunked_with_trailers(40, 40, 1000),
            "reply head over 64 KiB"),
      fails("malformed chunk size", te + "zz\r\nok\r\n0\r\n\r\n", ""),
      fails("chunk longer than its size", te + "2\r\nokay\r\n0\r\n\r\n", ""),
      fails("folded length", ok + "Content-Length:\r\n 2\r\n\r\nok", ""),
      fails("lengths that disagree", ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nok", ""),
      fails("negative length", ok + "Content-Length: -1\r\n\r\n", ""),
      fails("other transfer coding", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n", ""),
      fails("not HTTP", "hello there\r\n\r\n", ""),
      fails("four-digit status", "HTTP/1.1 2000 OK\r\n\r\n", ""),
      fails("header line without a colon", ok + "NoColon\r\n\r\n", ""),
      fails("folded first line", ok + " folded\r\n\r\n", ""),
      fails("Content-Length over 10 MiB", ok + "Content-Length: 10485761\r\n\r\n", "reply body over 10 MiB",
            http::ErrorKind::body_too_large),
      fails("11 MiB chunked", chunked(std::string(11 << 20, 'c'), 1 << 20), "reply body over 10 MiB",
            http::ErrorKind::body_too_large),
      fails("11 MiB until close", ok + "\r\n" + std::string(11 << 20, 'c'), "reply body over 10 MiB",
            http::ErrorKind::body_too_large),
      fails("one chunk over 10 MiB broken off", te + "A00001\r\n",
            "chunked reply body broke off before its last chunk"),
  };
}

// Works for any result type with a status, a body and an error. An ASSERT that fails here returns
// from this function only, so the caller goes on with its next case.
template <class Outcome>
void expect_outcome(const ReplyCase& c, const Outcome& got, const std::string& prefix, const char* path) {
  if (c.body) {
    ASSERT_TRUE(got) << c.label << " (" << path << "): " << got.error();
    EXPECT_EQ(got->status, c.status) << c.label << " (" << path << ")";
    // Compared inside EXPECT_TRUE, since some bodies have 10 MiB and would otherwise be printed on
    // a mismatch.
    EXPECT_TRUE(got->body == *c.body) << c.label << " (" << path << "): " << got->body.size() << " bytes";
  } else {
    ASSERT_FALSE(got) << c.label << " (" << path << ")";
    EXPECT_EQ(got.error().kind, c.kind) << c.label << " (" << path << "): " << got.error();
    if (!c.reason.empty()) {
      EXPECT_EQ(got.error().text, prefix + c.reason) << c.label << " (" << path << ")";
    }
    EXPECT_TRUE(got.error().text.starts_with(prefix)) << c.label << " (" << path << ")";
  }
}

TEST(Http, ReadsEachReplyFramingAndRejectsBrokenReplies) {
  // The cases outlive the server: its thread may still be sending a reply the client gave up on.
  // It learns the case through an atomic, since the connection alone orders nothing between them.
  const auto cases = reply_cases();
  std::atomic<const ReplyCase*> current{nullptr};
  RawServer server([&](RawConnection& c) { c.send(current.load()->wire); });
  for (const auto& c : cases) {
    // Stored before the request goes out, so the handler that serves it loads this case. A handler
    // still busy with an earlier reply has loaded its pointer already and is not disturbed.
    current.store(&c);
    auto url = server.url("/reply");
    expect_outcome(c, http::send({.method = "GET", .url = url}), url + ": ", "client");
  }
}

TEST(Http, AHeadFloodIsCutOffAtTheCapsAndReadNoFurther) {
  struct Case {
    std::string label;
    std::string line;  // repeated after the status line until the client goes
    std::string reason;
  };
  // Each case is meant for one cap. A line without an end never counts as a line; long lines have
  // 1011 bytes, so 65 of them pass 64 KiB well before the 100th; 100 short ones of 12 bytes come
  // to only 1200.
  const std::vector<Case> cases = {
      {"one endless line", std::string(1024, 'a'), "reply head over 64 KiB"},
      {"long lines", "X-Flood: " + std::string(1000, 'a') + "\r\n", "reply head over 64 KiB"},
      {"short lines", "X-Flood: a\r\n", "reply head over 100 header lines"},
  };
  // An end for the server should the client read on for ever: 64 times the 1 MiB allowed below.
  constexpr size_t flood_bytes = 64 << 20;
  for (const auto& c : cases) {
    // A small send buffer keeps what the kernel holds for the client close to what it has read.
    RawServer server(
        [&](RawConnection& conn) {
          if (!conn.send("HTTP/1.1 200 OK\r\n")) return;
          for (size_t written = 0; written < flood_bytes && conn.send(c.line);) written += c.line.size();
        },
        {.send_buffer_bytes = 16 * 1024});
    auto reply = http::send({.method = "GET", .url = server.url("/flood")});
    ASSERT_FALSE(reply) << c.label;
    EXPECT_EQ(reply.error().kind, http::ErrorKind::read) << c.label;
    EXPECT_EQ(reply.error().text, server.url("/flood") + ": " + c.reason) << c.label;
    // The server could write no more than the client read and the two sockets' buffers hold.
    EXPECT_LT(server.bytes_sent(), 1u << 20) << c.label;
  }
}

// Whether the system's resolver gives this address for the name.
bool system_resolves(const std::string& name, const std::string& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return false;
  bool found = false;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST];
    // NI_NUMERICHOST writes the address in numbers without a lookup. The texts are compared as
    // they are, so the caller has to pass the short form, ::1 and not 0:0:0:0:0:0:0:1.
    if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
      found = found || address == text;
  }
  ::freeaddrinfo(list);
  return found;
}

TEST(Http, LocalhostReachesAServerOnEitherLoopbackAddress) {
  LoopbackServer loop;  // 127.0.0.1 only
  loop.server.Get("/v4", [](const httplib::Request& req, httplib::Response& res) {
    // Sends the Host header back, so the body shows which name the client asked for, whatever
    // address it connected to.
    res.set_content(req.get_header_value("Host"), "text/plain");
  });
  auto port = std::to_string(loop.port());
  const std::string localhost = "http://localhost:" + port + "/v4";
  auto reply = http::send({.method = "GET", .url = localhost});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->body, "localhost:" + port);

  // Where localhost names ::1 first, nothing listens there and the next address answers.
  auto past_v6 =
      http::posix_detail::send_to_addresses({.method = "GET", .url = localhost}, {"::1", "127.0.0.1"});
  ASSERT_TRUE(past_v6) << past_v6.error();
  EXPECT_EQ(past_v6->body, "localhost:" + port);
  // The loopback server listens on IPv4 only, so with ::1 alone there is no next address and the
  // refusal is what remains.
  auto nowhere = http::posix_detail::send_to_addresses({.method = "GET", .url = localhost}, {"::1"});
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind, http::ErrorKind::connect) << nowhere.error();

  RawServer v6([](RawConnection& c) { c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6"); },
               {.address = "::1"});
  auto literal = http::send({.method = "GET", .url = v6.url("/v6")});
  ASSERT_TRUE(literal) << literal.error();
  EXPECT_EQ(literal->body, "v6");
  ASSERT_EQ(v6.requests().size(), 1u);
  // An IPv6 address keeps its brackets in Host, or its colons would run into the one before the
  // port.
  EXPECT_NE(v6.requests()[0].find("\r\nHost: [::1]:" + std::to_string(v6.port()) + "\r\n"), std::string::npos)
      << v6.requests()[0];

  // "localhost" is whatever the system makes of it, as for the web view: a server on ::1 alone
  // is reached by that name only where the system names ::1 so (libcurl alone always would).
  const std::string v6_by_name = "http://localhost:" + std::to_string(v6.port()) + "/v6";
  auto by_name = http::send({.method = "GET", .url = v6_by_name, .timeouts = {.connect = 2s}});
  EXPECT_EQ(bool(by_name), system_resolves("localhost", "::1")) << (by_name ? "" : by_name.error().text);
}

}  // namespace

// The first address never completes the handshake (a full backlog drops its SYNs): the second is
// still reached well within the same deadline, as "localhost" must reach 127.0.0.1 past a silent
// ::1 on the same port.
TEST(Http, ASilentFirstAddressLeavesTimeForTheNext) {
  LoopbackServer loop;
  loop.server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("v4", "text/plain");
  });
  const int silent = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  int on = 1;
  ::setsockopt(silent, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  // Takes the port of the loopback server, since a URL has one port for all the addresses tried.
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<uint16_t>(loop.port()));
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
  // Nothing ever accepts from this socket, so completed connections stay in its queue and fill it.
  ASSERT_EQ(::listen(silent, 0), 0);
  // Fill the backlog: later handshakes get no answer.
  std::vector<int> fillers;
  // Four are more than a backlog of 0 holds. They are non-blocking, because those past the queue
  // get no answer and a blocking connect would stop the test; the result is dropped, since a
  // connect still in progress reports an error.
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
    // Kept open until the end, so that they hold their places in the queue.
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(100ms);
  // The silent address really is silent: alone, it takes the whole connection time-out.
  const std::string url = "http://localhost:" + std::to_string(loop.port()) + "/health";
  auto alone = http::posix_detail::send_to_addresses(
      {.method = "GET", .url = url, .timeouts = {.connect = 500ms}}, {"::1"});
  ASSERT_FALSE(alone);
  // Were the queue not full or nothing listening, this would not be a timeout, and the check that
  // follows would prove nothing.
  EXPECT_EQ(alone.error().kind, http::ErrorKind::timeout) << alone.error();
  EXPECT_EQ(alone.error().text, url + ": connection timed out");

  const auto started = Clock::now();
  // The connection time-out equals the overall one, so if ::1 were given all of it, nothing would
  // be left for 127.0.0.1.
  auto reply = http::posix_detail::send_to_addresses(
      {.method = "GET", .url = url, .timeouts = {.connect = 2s, .overall = 2s}}, {"::1", "127.0.0.1"});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->body, "v4");
  EXPECT_LT(Clock::now() - started, 1s) << "127.0.0.1 waited for ::1's time-out";
  for (int fd : fillers) ::close(fd);
  ::close(silent);
}

}  // namespace ulvetra
