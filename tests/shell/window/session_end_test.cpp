// How a process running the engine ends: a signal of the session, a quit while a command is
// still running.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace ulvetra::test {
namespace {

using namespace std::chrono_literals;

// Each signal is tried once with a handler and once without, and the two tries differ in where it
// comes from: raised inside setup, or sent by the parent.
TEST(SessionEnd, EachSessionSignalReachesTheHandlerOnTheUiThreadOrEndsWith128PlusIt) {
  struct Case {
    int signal_number;
    bool raised_in_setup;  // else sent by the test once the setup hook has run
    bool handler;
    int exit_code;
  };
  // The handler quits with 60 plus the number, the engine alone ends with 128 plus it, so the exit
  // code tells which path was taken: SIGTERM, 15, gives 75 with a handler and 143 without.
  const Case cases[] = {
      {SIGTERM, false, true, 60 + SIGTERM}, {SIGINT, true, true, 60 + SIGINT},
      {SIGHUP, false, true, 60 + SIGHUP},   {SIGTERM, true, false, 128 + SIGTERM},
      {SIGINT, false, false, 128 + SIGINT}, {SIGHUP, true, false, 128 + SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << strsignal(c.signal_number)
                                    << (c.raised_in_setup ? ", raised in setup" : "")
                                    << (c.handler ? ", handled" : ""));
    const ChildRun run = run_in_child(
        [&](const ChildLines& out) {
          // Taken on the thread that calls run_engine, to be compared with the thread that
          // end_session runs on.
          const auto ui_thread = std::this_thread::get_id();
          const shell::Settings settings;
          shell::Handlers handlers;
          handlers.setup = [&](shell::App&) -> Status {
            if (c.raised_in_setup) ::raise(c.signal_number);  // taken by the engine, not the default action
            // Comes after the raise, so it appears only if the signal did not kill the process. It
            // is also the parent's cue to send its own signal.
            out.add("set up");
            return {};
          };
          if (c.handler) {
            handlers.end_session = [&](shell::App& app, int signal_number) {
              out.add("end_session " + std::to_string(signal_number) +
                      (std::this_thread::get_id() == ui_thread ? " on the UI thread" : " elsewhere"));
              app.quit(60 + signal_number);
            };
          }
          return run_engine(out, settings, std::move(handlers));
        },
        {.deadline = 30s, .on_line = [&](pid_t child, const std::string& line) {
           if (line == "set up" && !c.raised_in_setup) ::kill(child, c.signal_number);
         }});
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, c.exit_code) << testing::PrintToString(run.lines);
    std::vector<std::string> lines{"set up"};
    if (c.handler) lines.push_back("end_session " + std::to_string(c.signal_number) + " on the UI thread");
    // The exact list means that end_session ran once, and after setup had added its line, even for
    // a signal raised inside setup.
    EXPECT_EQ(run.lines, lines);
  }
}

TEST(SessionEnd, QuitEndsTheProcessWithItsCodeWhileACommandIsStillWaiting) {
  // The command waits 45 s; the child is given far less than that to end.
  const ChildRun run = run_in_child(
      [](const ChildLines& out) {
        const shell::Settings settings = engine_settings({main_window("index.html")});
        shell::Handlers handlers;
        handlers.setup = [&](shell::App& app) -> Status {
          WebKitWebView* view = view_of(app, "main");
          on_load_event(view, [view](WebKitLoadEvent event) {
            if (event == WEBKIT_LOAD_FINISHED)
              run_in_page(view, "ulvetraHost.invoke('wait');", [](std::string) {});
          });
          return {};
        };
        handlers.command = [&](shell::App& app, shell::CommandCall call) {
          // The wait has a detached thread and its own copy of the reply, so the command handler
          // returns at once. Nothing notifies the condition variable.
          std::thread([&out, reply = call.reply] {
            out.add("command waiting");
            std::mutex lock;
            std::condition_variable never;
            std::unique_lock held(lock);
            never.wait_for(held, 45s);
            reply.resolve(nullptr);
            out.add("command done");
          }).detach();
          // Quits from a thread other than the UI thread; the 200 ms give the first thread time to
          // write its line.
          std::thread([&app] {
            std::this_thread::sleep_for(200ms);
            app.quit(7);
          }).detach();
        };
        return run_engine(out, settings, std::move(handlers));
      },
      {.deadline = 20s});
  EXPECT_FALSE(run.timed_out) << "the process waited for the command";
  EXPECT_EQ(run.exit_code, 7);
  // No "command done" here: the process ended during the wait, not after it.
  EXPECT_EQ(run.lines, std::vector<std::string>{"command waiting"});
}

}  // namespace
}  // namespace ulvetra::test
