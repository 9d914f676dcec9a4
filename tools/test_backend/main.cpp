// A small stand-in for the analysis server, driven by environment variables (README.md).
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <httplib.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "listen_addresses.h"
#include "local_body.h"
#include "process_tree.h"
#include "recorder.h"

extern char** environ;

namespace test_backend {
namespace {

// Enough workers that requests left hanging or dripping never starve the others.
constexpr size_t kWorkerThreads = 32;

// A variable that is set but empty counts as set and yields "", not the fallback. An empty
// TEST_BACKEND_ADDRESSES is therefore refused, while an unset one means 127.0.0.1.
std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

Json start_event(int argc, char** argv) {
  Json args = Json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  Json env = Json::object();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string item(*entry);
    // The first '=' ends the name, so "ULVETRA_A=b=c" is recorded as ULVETRA_A with the value
    // "b=c".
    auto eq = item.find('=');
    if (item.starts_with("ULVETRA_") && eq != std::string::npos)
      env[item.substr(0, eq)] = item.substr(eq + 1);
  }
  // The error_code overloads don't throw: a link or directory that can't be read is recorded as an
  // empty string.
  std::error_code ec;
  return Json{{"event", "start"},
              {"pid", ::getpid()},
              {"ppid", ::getppid()},
              {"exe", std::filesystem::read_symlink("/proc/self/exe", ec).string()},
              {"cwd", std::filesystem::current_path(ec).string()},
              {"args", args},
              {"env", env}};
}

Json request_event(const httplib::Request& req) {
  Json headers = Json::object();
  for (const auto& [name, value] : req.headers) {
    // The client's connection details are not part of the request as sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
      continue;
    // Assigning by name keeps one value for a repeated header, the last one iterated.
    headers[name] = value;
  }
  return Json{{"event", "request"},
              {"method", req.method},
              {"path", req.path},
              {"headers", headers},
              {"body", req.body}};
}

// How /health answers: "ok", "fail:N:S", "status:S", "hang" ("never" is handled before listening).
struct HealthPlan {
  int fail_count = 0;
  int fail_status = 200;
  int status = 200;
  bool hang = false;
};

// Text that matches no form, "ok" included, keeps the defaults, so every probe gets 200. For
// "fail:3:500" the second colon is at index 6, which gives a count of 3 and a status of 500. For
// "fail:3" there is no second colon, the count is the rest of the text and the status becomes 503.
HealthPlan parse_health(const std::string& text) {
  HealthPlan plan;
  if (text == "hang") {
    plan.hang = true;
  } else if (text.starts_with("status:")) {
    plan.status = std::atoi(text.c_str() + 7);
  } else if (text.starts_with("fail:")) {
    auto second = text.find(':', 5);
    plan.fail_count = std::atoi(text.substr(5, second - 5).c_str());
    plan.fail_status = second == std::string::npos ? 503 : std::atoi(text.c_str() + second + 1);
  }
  return plan;
}

struct Settings {
  HealthPlan health;
  int port = 8001;
  std::string shutdown;  // "", "ignore" or "hang"
  long exit_after_ready_ms = -1;
  std::string local_reply;
  int local_status = 200;
  LocalBody local_body = LocalBody::normal;
  std::string pages;
  std::vector<ListenAddress> addresses;
  std::string root;  // "", "hang" or "close"
};

[[noreturn]] void sleep_forever() {
  // pause returns whenever a signal handler has run, hence the loop.
  for (;;) ::pause();
}

// Holds the request unanswered until its client gives up, so the worker is free again after.
void never_answer(const httplib::Request& req) {
  // The fallback below gives up this worker for good, since without the socket there is no way to
  // notice the client leaving.
  if (auto connection = Connection::of(req)) {
    connection->wait_for_close(std::chrono::milliseconds(-1));
    connection->close_both_ways();
  } else {
    sleep_forever();
  }
}

// One instance registers its handlers on every server, so the probe count and the ready flag run
// across all listen addresses. A request goes through the pre-routing handler, then a route or
// mounted file, then the logger, and recorded_ tells the logger whether its line is already
// written. The handlers capture `this`, so the Backend has to outlive the servers.
class Backend {
 public:
  Backend(Settings settings, const Recorder& recorder)
      : settings_(std::move(settings)), recorder_(recorder) {}

  void add_routes(httplib::Server& server) {
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    // Routes record the request (body included) before answering; the logger records the rest
    // (served files, unknown paths) once answered.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      // Workers are reused, so a flag left from an earlier request on this thread must not hide
      // this one from the logger.
      recorded_ = false;
      // A server that is up but never serves its page: held unanswered, or its connection closed.
      if (req.path == "/" && !settings_.root.empty()) {
        record(req);
        if (settings_.root == "hang") {
          never_answer(req);
        } else if (auto connection = Connection::of(req)) {
          connection->close_both_ways();
        }
        // Handled stops the routing here, so neither a mounted page nor the "/" route answers.
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      if (!recorded_) recorder_.write(request_event(req));
      recorded_ = false;
      // A probe held unanswered ends with httplib's default status, which is no answer at all.
      if (req.path == "/health" && res.status == 200 && !settings_.health.hang) after_ready();
    });
    // httplib tries mounted files before the GET routes, so an index.html in this directory
    // replaces the built-in page at "/".
    if (!settings_.pages.empty()) server.set_mount_point("/", settings_.pages);

    server.Get("/health", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      if (settings_.health.hang) return never_answer(req);
      // The increment is atomic, so concurrent probes get distinct numbers starting at 1. With
      // "fail:2:503", probes 1 and 2 get 503 and the third gets 200.
      int n = ++probes_;
      res.status = n <= settings_.health.fail_count ? settings_.health.fail_status : settings_.health.status;
      res.set_content(res.status == 200 ? R"({"status":"ok"})" : R"({"status":"starting"})",
                      "application/json");
    });
    server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("<!doctype html><title>Ulvetra test backend</title><h1>Ulvetra test backend</h1>",
                      "text/html; charset=utf-8");
    });
    server.Post("/api/shutdown", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      if (settings_.shutdown == "hang") return never_answer(req);
      res.set_content(R"({"status":"stopping"})", "application/json");
      res.set_header("Connection", "close");
      if (settings_.shutdown == "ignore") return;
      // Leave time for the reply to go out, then end as a server that stops itself.
      exit_after(std::chrono::milliseconds(100));
    });
    // A sink for uploads, the reference of the page's writes: the body is counted, not recorded.
    server.Post("/sink", [this](const httplib::Request& req, httplib::Response& res) {
      // Set by hand because record() would write the whole body; without it the logger would add a
      // second line that carries the body.
      recorded_ = true;
      recorder_.write(Json{
          {"event", "request"}, {"method", req.method}, {"path", req.path}, {"body_bytes", req.body.size()}});
      res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    auto local = [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      answer_local(settings_.local_body, req, res, settings_.local_reply, settings_.local_status);
    };
    server.Get("/api/local/.*", local);
    server.Post("/api/local/.*", local);
    server.Put("/api/local/.*", local);
    server.Delete("/api/local/.*", local);
  }

 private:
  void record(const httplib::Request& req) {
    recorded_ = true;
    recorder_.write(request_event(req));
  }

  // TEST_BACKEND_EXIT_AFTER_READY_MS: a server that dies once the host has taken it as ready.
  void after_ready() {
    // The exchange lets only the first ready answer start the timer, however many probes succeed
    // at once. A delay of 0 is valid and ends the process right after that answer; negative means
    // never.
    if (settings_.exit_after_ready_ms < 0 || ready_seen_.exchange(true)) return;
    exit_after(std::chrono::milliseconds(settings_.exit_after_ready_ms));
  }

  static void exit_after(std::chrono::milliseconds delay) {
    std::thread([delay] {
      std::this_thread::sleep_for(delay);
      // _Exit runs no destructors or exit handlers, so workers still holding requests can't delay
      // the end or touch objects being torn down.
      std::_Exit(0);
    }).detach();
  }

  Settings settings_;
  // Held by reference, so the recorder must outlive this object; main declares it first.
  const Recorder& recorder_;
  std::atomic<int> probes_{0};
  std::atomic<bool> ready_seen_{false};
  // Per thread, because each worker handles its own request and a shared flag would mix them up.
  static thread_local bool recorded_;
};

thread_local bool Backend::recorded_ = false;

}  // namespace
}  // namespace test_backend

int main(int argc, char** argv) {
  using namespace test_backend;
  // Never outlive the parent, and end on SIGTERM whatever the parent left ignored.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);

  const Recorder recorder(env_or("TEST_BACKEND_RECORD", ""));
  recorder.write(start_event(argc, argv));
  // The fork happens before any thread is started, so the helpers copy a single-threaded process
  // and inherit no listening socket.
  if (env_or("TEST_BACKEND_SPAWN", "") == "tree") spawn_process_tree(recorder);

  const std::string health = env_or("TEST_BACKEND_HEALTH", "ok");
  // The start event is already recorded but no port is bound, so clients are refused while the
  // process stays alive.
  if (health == "never") sleep_forever();

  Settings settings{
      .health = parse_health(health),
      .port = std::atoi(env_or("TEST_BACKEND_PORT", "8001").c_str()),
      .shutdown = env_or("TEST_BACKEND_SHUTDOWN", ""),
      .exit_after_ready_ms = std::atol(env_or("TEST_BACKEND_EXIT_AFTER_READY_MS", "-1").c_str()),
      .local_reply = env_or("TEST_BACKEND_LOCAL_REPLY", R"({"pending":[]})"),
      .local_status = std::atoi(env_or("TEST_BACKEND_LOCAL_STATUS", "200").c_str()),
      .local_body = LocalBody::normal,
      .pages = env_or("TEST_BACKEND_PAGES", ""),
      .addresses = {},
      .root = env_or("TEST_BACKEND_ROOT", ""),
  };
  // Both settings are parsed before either is checked, so one bad_settings line shows both values.
  // Exit code 2 marks this case, and 1 a failed bind.
  auto body = parse_local_body(env_or("TEST_BACKEND_LOCAL_BODY", ""));
  auto addresses = parse_listen_addresses(env_or("TEST_BACKEND_ADDRESSES", "127.0.0.1"));
  if (!body || !addresses) {
    recorder.write(Json{{"event", "bad_settings"},
                        {"TEST_BACKEND_LOCAL_BODY", env_or("TEST_BACKEND_LOCAL_BODY", "")},
                        {"TEST_BACKEND_ADDRESSES", env_or("TEST_BACKEND_ADDRESSES", "")}});
    return 2;
  }
  settings.local_body = *body;
  settings.addresses = *addresses;

  Backend backend(settings, recorder);
  // Declared after backend, so the servers are destroyed before the object their handlers point
  // to.
  std::vector<std::unique_ptr<httplib::Server>> servers;
  for (const auto& address : settings.addresses) {
    auto& server = *servers.emplace_back(std::make_unique<httplib::Server>());
    backend.add_routes(server);
    server.set_socket_options(socket_options_for(address));
    // Cleared so that a bind failure that sets no errno is reported as "unknown" rather than with
    // a stale error.
    errno = 0;
    // Every address is bound before any starts listening, so a failure on the second ends the
    // process before the first has served a request.
    if (!server.bind_to_port(address.host, settings.port)) {
      const int error = errno;
      recorder.write(Json{{"event", "listen_failed"},
                          {"port", settings.port},
                          {"address", address.name},
                          {"error", error != 0 ? std::strerror(error) : "unknown"}});
      return 1;
    }
  }
  std::vector<std::thread> listeners;
  // listen_after_bind blocks, so each server needs its own thread. The lambda refers to the
  // vector's element, so servers must not change from here on.
  for (auto& server : servers) listeners.emplace_back([&server] { server->listen_after_bind(); });
  for (auto& listener : listeners) listener.join();
  return 0;
}
