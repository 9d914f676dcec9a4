#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "command_harness.h"
#include "recording_server.h"
#include "support/recording_shell.h"

namespace ulvetra::test {
namespace {

// Answers in the order they reach the page.
struct AnswerLog {
  std::mutex lock;
  std::vector<std::string> answers;

  shell::Reply reply(const std::string& name) {
    return shell::Reply([this, name](bool ok, std::string json) {
      std::lock_guard guard(lock);
      answers.push_back(name + (ok ? " ok " : " rejected ") + json);
    });
  }
  std::vector<std::string> wait_for(size_t count) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard guard(lock);
        if (answers.size() >= count) return answers;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard guard(lock);
    return answers;
  }
};

// While the first command waits on a server that never answers, the handler keeps returning at
// once; the queued call is answered after it, in the order they came.
TEST(CommandHandler, QueuesCallsAndAnswersThemInOrderOffTheCallingThread) {
  SilentListener silent;
  RecordingApp app;
  app.state().manage(backend::SecurityToken{test_token});
  commands::CommandContext context;
  context.relay.base_url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/api/local/";
  context.relay.other = {.connect = std::chrono::milliseconds(500),
                         .read = std::chrono::milliseconds(800),
                         .write = std::chrono::milliseconds(500),
                         .overall = std::chrono::milliseconds(1500)};
  AnswerLog log;
  {
    auto handler = commands::command_handler(context);
    handler(app, shell::CommandCall{"get_api_access_config", Json::object(), log.reply("config")});
    handler(app, shell::CommandCall{"get_security_token", Json::object(), log.reply("token")});
    EXPECT_TRUE(log.wait_for(0).empty()) << "the handler ran a command itself";

    auto answers = log.wait_for(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].starts_with("config rejected")) << answers[0];
    EXPECT_EQ(answers[1], "token ok " + to_compact_json(Json(test_token)));
  }
}

}  // namespace
}  // namespace ulvetra::test
