#pragma once
// What a test that runs the real engine in a child process (child_process.h) needs to reach into
// it: a window's web view, its load events, a script run in its page, and remote pages from a
// loopback HTTP server.
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "shell/shell.h"

namespace ulvetra::test {

// Runs the engine until it quits and returns its exit code; 99, with a line saying why, when it
// could not run.
int run_engine(const ChildLines& out, const shell::Settings& settings, shell::Handlers handlers);

// A visible 640 x 480 window labelled "main" on the page, without a menu bar.
shell::WindowConfig main_window(std::string page);
// Settings with these windows; remote_origin, when given, is admitted in the window "main".
shell::Settings engine_settings(std::vector<shell::WindowConfig> windows, std::string remote_origin = {},
                                std::string content_security_policy = {});

WebKitWebView* view_of(shell::App& app, const std::string& label);
// Calls handler on each load event of the view, after the engine's own handler has taken it.
void on_load_event(WebKitWebView* view, std::function<void(WebKitLoadEvent)> handler);
// Runs the body of an async function in the page's own world (not through the host); done gets
// the string it returns, any other value as JSON text, or "error: " and the reason.
void run_in_page(WebKitWebView* view, const std::string& body, std::function<void(std::string)> done);
// Page-side helpers for a body given to run_in_page: settle(promise) gives {ok, value}, and
// raw(detail, id) posts a call's text straight to the bridge's event, past window.ulvetraHost as a
// page's own script can, and gives the {ok, value} of the reply with that id.
extern const char* const page_call_helpers;
// A setup hook that, once the first page of "main" has loaded, runs the body there as run_in_page
// does, writes what it returned as one line and quits with 0.
std::function<Status(shell::App&)> run_once_loaded(const ChildLines& out, std::string body);
// Runs fn on the UI thread after everything already queued there.
void after_queued(std::function<void()> fn);

// An HTTP server on a free loopback port, serving on a thread of its own:
//   /probe.html  a page that keeps in window.seen the payloads of its "held" events, and whose
//                load ends only after /slow
//   /late.html   the same page, answered 300 ms late
//   /slow        an empty answer, 500 ms late
class PageServer {
 public:
  PageServer();
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  std::string origin() const;  // "http://127.0.0.1:<port>"

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace ulvetra::test
