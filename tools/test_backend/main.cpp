// A small stand-in for the analysis server, driven by environment variables (README.md).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <httplib.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

extern char** environ;

namespace {

using Json = nlohmann::ordered_json;

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

class Recorder {
 public:
  explicit Recorder(std::string path) : path_(std::move(path)) {}

  void write(const Json& event) {
    if (path_.empty()) return;
    std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard guard(lock_);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    ::close(fd);
  }

 private:
  std::string path_;
  std::mutex lock_;
};

Json start_event(int argc, char** argv) {
  Json args = Json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  Json env = Json::object();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string item(*entry);
    auto eq = item.find('=');
    if (item.starts_with("ULVETRA_") && eq != std::string::npos)
      env[item.substr(0, eq)] = item.substr(eq + 1);
  }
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

[[noreturn]] void sleep_forever() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  // Never outlive the parent, and end on SIGTERM whatever the parent left ignored.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);

  Recorder recorder(env_or("TEST_BACKEND_RECORD", ""));
  recorder.write(start_event(argc, argv));

  const std::string health = env_or("TEST_BACKEND_HEALTH", "ok");
  if (health == "never") sleep_forever();
  const HealthPlan plan = parse_health(health);
  const int port = std::atoi(env_or("TEST_BACKEND_PORT", "8001").c_str());
  const bool ignore_shutdown = env_or("TEST_BACKEND_SHUTDOWN", "") == "ignore";
  const std::string local_reply = env_or("TEST_BACKEND_LOCAL_REPLY", R"({"pending":[]})");
  const int local_status = std::atoi(env_or("TEST_BACKEND_LOCAL_STATUS", "200").c_str());
  const std::string pages = env_or("TEST_BACKEND_PAGES", "");

  httplib::Server server;
  std::atomic<int> probes{0};

  // Routes record the request (body included) before answering; the logger records the rest
  // (served files, unknown paths) once answered.
  thread_local bool recorded = false;
  auto record = [&](const httplib::Request& req) {
    recorded = true;
    recorder.write(request_event(req));
  };
  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    recorded = false;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_logger([&](const httplib::Request& req, const httplib::Response&) {
    if (!recorded) recorder.write(request_event(req));
    recorded = false;
  });
  if (!pages.empty()) server.set_mount_point("/", pages);

  server.Get("/health", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    if (plan.hang) sleep_forever();
    int n = ++probes;
    res.status = n <= plan.fail_count ? plan.fail_status : plan.status;
    res.set_content(res.status == 200 ? R"({"status":"ok"})" : R"({"status":"starting"})",
                    "application/json");
  });
  server.Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("<!doctype html><title>Ulvetra test backend</title><h1>Ulvetra test backend</h1>",
                    "text/html; charset=utf-8");
  });
  server.Post("/api/shutdown", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content(R"({"status":"stopping"})", "application/json");
    res.set_header("Connection", "close");
    if (ignore_shutdown) return;
    // Leave time for the reply to go out, then end as a server that stops itself.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::_Exit(0);
    }).detach();
  });
  auto local = [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.status = local_status;
    res.set_content(local_reply, "application/json");
  };
  server.Get("/api/local/.*", local);
  server.Post("/api/local/.*", local);
  server.Put("/api/local/.*", local);
  server.Delete("/api/local/.*", local);

  if (!server.listen("127.0.0.1", port)) {
    recorder.write(Json{{"event", "listen_failed"}, {"port", port}});
    return 1;
  }
  return 0;
}
