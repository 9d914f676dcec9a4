// The HTTP client on Windows (WinHTTP) against real loopback peers that answer with scripted
// bytes: the caps, the error kinds and the deadlines of the Linux side, and a "localhost" whose
// IPv6 address takes no connection.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_http.h"
#include "platform/http.h"
#include "platform/windows/http_addresses.h"

namespace ulvetra {
namespace {

using namespace std::chrono_literals;

// One listener on a loopback address; each connection gets the request head read, then the
// script, which writes what it likes and returns to close the connection.
class ScriptedPeer {
 public:
  using Script = std::function<void(SOCKET)>;
  // The port is left at zero, so the system picks a free one and getsockname reads it back for
  // url(). The socket already listens when the constructor returns, so a client may connect at
  // once, even before the thread reaches accept.
  explicit ScriptedPeer(Script script) : script_(std::move(script)) {
    // Winsock calls fail in a process until WSAStartup has succeeded, so it comes before the first
    // socket.
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    int length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last: serve() reads the listener and the script from the new thread.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag is set, then closing the listener makes a waiting accept fail,
  // which ends serve(). The join also waits for a script still running, so a peer whose script
  // sleeps 1500 ms can hold its test that long.
  ~ScriptedPeer() {
    stopping_ = true;
    ::closesocket(listener_);
    thread_.join();
  }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // Connections are served one after another on a single thread. While a script runs, further ones
  // wait in the listen queue.
  void serve() {
    while (!stopping_) {
      SOCKET client = ::accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      // Read byte by byte up to the blank line, so nothing after the head is consumed. A client
      // that closes or fails early ends the loop too, and the script still runs.
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) head.push_back(c);
      // Once the script returns, the shutdown sends the end of the stream behind its bytes. That
      // is what ends a body sent without a length, and what a client sees as a close without a
      // byte when the script writes nothing.
      script_(client);
      ::shutdown(client, SD_SEND);
      ::closesocket(client);
    }
  }

  Script script_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  // Atomic because the destructor sets it on the test's thread while serve() reads it on its own.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// send may take fewer bytes than it is offered, so the loop goes on from where it stopped; pieces
// of at most 1 MiB keep the length within an int. A failed send ends it quietly, as a client may
// hang up before it has read an oversized reply.
void put(SOCKET client, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const int sent =
        ::send(client, bytes.data() + at, static_cast<int>(std::min<size_t>(bytes.size() - at, 1 << 20)), 0);
    if (sent <= 0) return;
    at += static_cast<size_t>(sent);
  }
}

// Hex 100000 is 1048576 bytes, the size of one chunk, so eleven make 11 MiB. No single chunk
// passes the 10 MiB cap: the excess shows in the running total alone.
std::string chunked_over_cap() {
  std::string body;
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 11; ++i) body += "100000\r\n" + chunk + "\r\n";
  return body + "0\r\n\r\n";
}

TEST(WindowsHttp, RepliesAreReadUnderTheCapsAndEachFailureHasItsKind) {
  // The zero for overall does not mean an immediate deadline, since cases using it expect a full
  // reply.
  const http::Timeouts quick{.connect = 2s, .read = 300ms, .write = 2s, .overall = 0ms};
  struct Case {
    const char* name;
    ScriptedPeer::Script script;
    http::Timeouts timeouts;
    std::optional<http::ErrorKind> kind;  // nullopt: a reply
    // Status and body are compared for expected replies alone; failure cases leave them at their
    // defaults.
    int status = 0;
    std::string body{};
  } cases[] = {
      {"a body by length", [](SOCKET s) { put(s, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"); },
       quick, std::nullopt, 200, "hello"},
      {"a chunked body",
       [](SOCKET s) { put(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"); },
       quick, std::nullopt, 200, "abc"},
      {"a body until the close", [](SOCKET s) { put(s, "HTTP/1.1 200 OK\r\n\r\nto the end"); }, quick,
       std::nullopt, 200, "to the end"},
      {"a redirect is the server's reply, not followed",
       [](SOCKET s) {
         // Following the redirect would lead to another port and lose the 302 that the case
         // expects.
         put(s, "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n");
       },
       quick, std::nullopt, 302, ""},
      {"a refused status", [](SOCKET s) { put(s, "HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy"); },
       quick, http::ErrorKind::status},
      {"a length over 10 MiB",
       [](SOCKET s) {
         // One byte over the cap, and no body is sent, so the refusal has to come from the
         // declared length.
         put(s,
             "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(http::max_body_bytes + 1) + "\r\n\r\n");
       },
       quick, http::ErrorKind::body_too_large},
      {"chunks over 10 MiB",
       [](SOCKET s) { put(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_over_cap()); },
       {.connect = 2s, .read = 5s, .write = 2s, .overall = 0ms},
       http::ErrorKind::body_too_large},
      {"a head of 101 header lines",
       [](SOCKET s) {
         // The 100 numbered lines and Content-Length make 101; the status line is not counted.
         std::string head = "HTTP/1.1 200 OK\r\n";
         for (int i = 0; i < 100; ++i) head += "X-Line-" + std::to_string(i) + ": v\r\n";
         put(s, head + "Content-Length: 0\r\n\r\n");
       },
       quick, http::ErrorKind::read},
      {"a head over 64 KiB in 90 lines",
       [](SOCKET s) {
         // Each wide line is 812 or 813 bytes, 73160 in all against 65536 for 64 KiB. With
         // Content-Length there are 91 header lines, fewer than in the case above, so size is what
         // this one tests.
         std::string head = "HTTP/1.1 200 OK\r\n";
         for (int i = 0; i < 90; ++i)
           head += "X-Wide-" + std::to_string(i) + ": " + std::string(800, 'w') + "\r\n";
         put(s, head + "Content-Length: 0\r\n\r\n");
       },
       quick, http::ErrorKind::read},
      {"a close without a byte", [](SOCKET) {}, quick, http::ErrorKind::no_reply},
      {"no reply in time", [](SOCKET) { std::this_thread::sleep_for(1500ms); }, quick,
       http::ErrorKind::timeout},
      {"a body that stalls",
       [](SOCKET s) {
         // Three of ten bytes, then a silence longer than the 300 ms read time-out. The head has
         // arrived by then, so the kind is read, where a silent peer gives timeout.
         put(s, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
         std::this_thread::sleep_for(1500ms);
       },
       quick, http::ErrorKind::read},
      // Each byte comes within the read time-out: only the overall deadline ends the request.
      {"a body that drips past the overall deadline",
       [](SOCKET s) {
         put(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
         // The drip would last about 3 s with gaps near 100 ms, well under the 1 s read time-out,
         // so the 800 ms deadline falls in the middle of it.
         for (int i = 0; i < 30; ++i) {
           put(s, "x");
           std::this_thread::sleep_for(100ms);
         }
       },
       {.connect = 2s, .read = 1s, .write = 2s, .overall = 800ms},
       http::ErrorKind::read},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh peer for each case, on its own port, joined before the next case begins.
    ScriptedPeer peer(c.script);
    auto reply = http::send({.method = "GET", .url = peer.url("/x"), .timeouts = c.timeouts});
    if (!c.kind) {
      ASSERT_TRUE(reply) << reply.error().text;
      EXPECT_EQ(reply->status, c.status);
      EXPECT_EQ(reply->body, c.body);
      continue;
    }
    ASSERT_FALSE(reply) << "status " << reply->status << " body " << reply->body.size();
    EXPECT_EQ(reply.error().kind, *c.kind) << reply.error().text;
    // The failure text opens with the URL as it was requested, whatever the kind.
    EXPECT_TRUE(reply.error().text.starts_with(peer.url("/x") + ": ")) << reply.error().text;
  }
}

TEST(WindowsHttp, RequestsThatCannotBeSentFailBeforeAnyConnection) {
  // No peer is started here. The space in the method and the line break in the header value would
  // change the request's own framing, and the .invalid domain is reserved so that it does not
  // resolve.
  struct Case {
    http::Request request;
    http::ErrorKind kind;
  } cases[] = {
      {{.method = "GET", .url = "https://127.0.0.1/"}, http::ErrorKind::invalid_url},
      {{.method = "GET", .url = "http://127.0.0.1:0/"}, http::ErrorKind::invalid_url},
      {{.method = "GET", .url = "http://:80/"}, http::ErrorKind::invalid_url},
      {{.method = "GET", .url = "http://u@127.0.0.1/"}, http::ErrorKind::invalid_url},
      {{.method = "GE T", .url = "http://127.0.0.1:9/"}, http::ErrorKind::invalid_request},
      {{.method = "GET", .url = "http://127.0.0.1:9/", .headers = {{"X-A", "b\r\nX-Injected: c"}}},
       http::ErrorKind::invalid_request},
      {{.method = "GET", .url = "http://no-such-host.invalid:9/"}, http::ErrorKind::resolve},
  };
  for (const auto& c : cases) {
    auto reply = http::send(c.request);
    ASSERT_FALSE(reply) << c.request.url;
    EXPECT_EQ(reply.error().kind, c.kind) << c.request.url << ": " << reply.error().text;
  }
}

// A listener on [::1] whose accept queue is full: the system drops further SYNs, as a host that
// holds the port without listening (Windows retries a refused SYN for about 2 s) delays them.
class SilentIpv6Port {
 public:
  // Winsock must already be started by the caller's side, as nothing here does it. The port may be
  // one that an IPv4 listener holds, because this socket is kept to IPv6.
  explicit SilentIpv6Port(int port) {
    listener_ = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    DWORD v6_only = 1;
    ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6_only),
                 sizeof v6_only);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<u_short>(port));
    // True once both bind and listen have succeeded; otherwise the queue is not filled and the
    // caller has to check bound().
    bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(listener_, 0) == 0;
    // Fill the queue: these connections are never accepted.
    for (int i = 0; i < 3 && bound_; ++i) {
      SOCKET filler = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
      // Non-blocking, so that a connect the full queue leaves unanswered does not hold up the
      // constructor.
      u_long non_blocking = 1;
      ::ioctlsocket(filler, FIONBIO, &non_blocking);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      // Kept open until the destructor, since closing them could free the queue.
      fillers_.push_back(filler);
    }
    // Gives the fillers' handshakes time to take their places before the test connects.
    std::this_thread::sleep_for(200ms);
  }
  ~SilentIpv6Port() {
    for (SOCKET s : fillers_) ::closesocket(s);
    ::closesocket(listener_);
  }
  bool bound() const { return bound_; }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  bool bound_ = false;
  std::vector<SOCKET> fillers_;
};

TEST(WindowsHttp, LocalhostReachesIpv4WithinTheDeadlineWhenIpv6TakesNoConnection) {
  test::LoopbackHttpServer server([](const test::HttpRequest&) { return test::HttpAnswer{200, "ok"}; });
  SilentIpv6Port silent(server.port());
  ASSERT_TRUE(silent.bound()) << ::WSAGetLastError();
  const std::string url = "http://localhost:" + std::to_string(server.port()) + "/api/shutdown";
  // As the shutdown request: 2 s for everything, the connection included; then as a probe. The
  // addresses in the order Windows resolves "localhost".
  for (const auto& timeouts : {http::Timeouts{.connect = 2s, .read = 2s, .write = 2s, .overall = 2s},
                               http::Timeouts{.connect = 5s, .read = 5s, .write = 5s, .overall = 5s}}) {
    auto reply = http::windows_detail::send_to_addresses({.method = "POST", .url = url, .timeouts = timeouts},
                                                         {L"::1", L"127.0.0.1"});
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->body, "ok");
  }
  auto requests = server.requests();
  // Two sends, two requests: the attempt on ::1 does not make the server see a request twice.
  ASSERT_EQ(requests.size(), 2u);
  // The Host header keeps the name and port from the URL, not the address that took the
  // connection, and a POST without a body still states a length of zero.
  EXPECT_EQ(requests[0].header("Host"), "localhost:" + std::to_string(server.port()));
  EXPECT_EQ(requests[0].header("Content-Length"), "0");

  // Nothing answers at all: the request still ends by its deadline, as a time-out.
  SilentIpv6Port alone(server.port() + 1);
  auto none = http::windows_detail::send_to_addresses(
      {.method = "GET",
       .url = "http://localhost:" + std::to_string(server.port() + 1) + "/",
       .timeouts = {.connect = 600ms, .read = 600ms, .write = 600ms, .overall = 600ms}},
      {L"::1"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, http::ErrorKind::timeout) << none.error().text;
}

}  // namespace
}  // namespace ulvetra
