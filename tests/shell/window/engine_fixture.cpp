#include "engine_fixture.h"

#include <chrono>

#include "shell/webkitgtk/gtk_window.h"
#include "shell/webkitgtk_app.h"

namespace ulvetra::test {

namespace {

constexpr const char* probe_page = R"(<!DOCTYPE html>
<html><head><title>probe</title></head><body>
<script>
  window.seen = [];
  if (window.ulvetraHost) ulvetraHost.event.listen('held', (e) => seen.push(e.payload));
</script>
<img src="/slow" alt="">
</body></html>
)";

template <class Fn>
GCallback callback(Fn fn) {
  return reinterpret_cast<GCallback>(fn);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  (*static_cast<std::function<void(WebKitLoadEvent)>*>(data))(event);
}

void on_page_result(GObject* source, GAsyncResult* result, gpointer data) {
  auto* done = static_cast<std::function<void(std::string)>*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string text;
  if (value == nullptr) {
    text = std::string("error: ") + (error != nullptr ? error->message : "no value");
    g_clear_error(&error);
  } else {
    char* written = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    text = written != nullptr ? written : "undefined";
    g_free(written);
    g_object_unref(value);
  }
  (*done)(text);
  delete done;
}

gboolean run_queued(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

}  // namespace

const char* const page_call_helpers = R"(
  const settle = (p) => p.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }));
  const raw = (detail, id) => new Promise((resolve) => {
    const listener = (e) => {
      const reply = JSON.parse(e.detail);
      if (reply.id !== id) return;
      document.removeEventListener('ulvetra-host:reply', listener);
      resolve({ ok: reply.ok, value: reply.value });
    };
    document.addEventListener('ulvetra-host:reply', listener);
    document.dispatchEvent(new CustomEvent('ulvetra-host:call', { detail }));
  });
)";

int run_engine(const ChildLines& out, const shell::Settings& settings, shell::Handlers handlers) {
  auto ran = shell::run_webkitgtk_app(settings, {}, std::move(handlers));
  if (!ran) {
    out.add("the engine could not run: " + ran.error());
    return 99;
  }
  return *ran;
}

shell::WindowConfig main_window(std::string page) {
  shell::WindowConfig config;
  config.label = "main";
  config.page = std::move(page);
  config.title = "test";
  config.width = 640;
  config.height = 480;
  return config;
}

shell::Settings engine_settings(std::vector<shell::WindowConfig> windows, std::string remote_origin,
                                std::string content_security_policy) {
  shell::Settings settings;
  settings.windows = std::move(windows);
  settings.content_security_policy = std::move(content_security_policy);
  if (!remote_origin.empty()) settings.remote_access.push_back({"main", std::move(remote_origin)});
  return settings;
}

WebKitWebView* view_of(shell::App& app, const std::string& label) {
  auto window = std::dynamic_pointer_cast<shell::webkitgtk::GtkShellWindow>(app.window(label));
  return window ? window->view() : nullptr;
}

void on_load_event(WebKitWebView* view, std::function<void(WebKitLoadEvent)> handler) {
  // Lives as long as the process: the engine is never torn down either.
  g_signal_connect(view, "load-changed", callback(on_load_changed),
                   new std::function<void(WebKitLoadEvent)>(std::move(handler)));
}

void run_in_page(WebKitWebView* view, const std::string& body, std::function<void(std::string)> done) {
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_page_result,
                                                 new std::function<void(std::string)>(std::move(done)));
}

std::function<Status(shell::App&)> run_once_loaded(const ChildLines& out, std::string body) {
  return [&out, body = std::move(body)](shell::App& app) -> Status {
    WebKitWebView* view = view_of(app, "main");
    on_load_event(view, [&app, &out, view, body](WebKitLoadEvent event) {
      if (event != WEBKIT_LOAD_FINISHED) return;
      run_in_page(view, body, [&app, &out](std::string result) {
        out.add(result);
        app.quit(0);
      });
    });
    return {};
  };
}

void after_queued(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new std::function<void()>(std::move(fn)), nullptr);
}

PageServer::PageServer() {
  using namespace std::chrono_literals;
  auto page = [](const httplib::Request&, httplib::Response& response) {
    response.set_content(probe_page, "text/html; charset=utf-8");
  };
  server_.Get("/probe.html", page);
  server_.Get("/late.html", [page](const httplib::Request& request, httplib::Response& response) {
    std::this_thread::sleep_for(300ms);
    page(request, response);
  });
  server_.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(500ms);
    response.status = 204;
  });
  // One request a connection: a kept-alive one would hold the server's stop for seconds.
  server_.set_keep_alive_max_count(1);
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

PageServer::~PageServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string PageServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace ulvetra::test
