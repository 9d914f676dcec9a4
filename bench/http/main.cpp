// Fetches the same 1 MiB reply from one loopback cpp-httplib server with the host's HTTP client and
// with cpp-httplib's client set up as the host used it (a client per request, no keep-alive, the
// body gathered by a content receiver). Rounds interleave the two so that a load that comes and
// goes on the machine weighs on both alike; each figure is the median time of one request.
// Usage: ulvetra_bench_http [requests per contender] [KiB]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t fetch_ours(const std::string& url) {
  auto reply = ulvetra::http::send({.method = "GET", .url = url});
  return reply ? reply->body.size() : 0;
}

size_t fetch_httplib(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(false);
  httplib::Request request;
  request.method = "GET";
  request.path = path;
  std::string body;
  request.content_receiver = [&](const char* data, size_t length, uint64_t, uint64_t) {
    body.append(data, length);
    return true;
  };
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  return client.send(request, response, error) ? body.size() : 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 300;
  const size_t kib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;

  std::string payload(kib * 1024, '\0');
  std::mt19937 rng(2024);
  for (auto& c : payload) c = static_cast<char>('a' + rng() % 26);

  httplib::Server server;
  server.Get("/payload", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/octet-stream");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/payload";

  struct Contender {
    const char* name;
    std::function<size_t()> fetch;
    std::vector<double> micros;
  };
  std::vector<Contender> contenders = {
      {"cpp-httplib client", [&] { return fetch_httplib(port, "/payload"); }, {}},
      {"host client", [&] { return fetch_ours(url); }, {}},
  };
  for (auto& c : contenders) (void)c.fetch();  // warm up both paths

  bool complete = true;
  const int batch = 10;
  for (int done = 0; done < requests; done += batch) {
    for (auto& c : contenders) {
      for (int i = 0; i < batch; ++i) {
        auto start = Clock::now();
        size_t got = c.fetch();
        c.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        complete = complete && got == payload.size();
      }
    }
  }
  server.stop();
  serving.join();

  std::printf("%zu KiB reply over loopback, %d requests each, interleaved in batches of %d\n", kib, requests,
              batch);
  for (const auto& c : contenders) {
    double m = median(c.micros);
    std::printf("  %-20s median %8.1f us   %7.1f MiB/s\n", c.name, m,
                static_cast<double>(kib) / 1024 / (m / 1e6));
  }
  std::printf("every reply whole: %s\n", complete ? "yes" : "NO");
  std::printf("ratio host / cpp-httplib (median time; 1.0 or less is no slower): %.3f\n",
              median(contenders[1].micros) / median(contenders[0].micros));
  return complete ? 0 : 1;
}
