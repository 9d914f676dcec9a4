#pragma once
// Calls commands through the dispatcher the way the shell does, and keeps what the page got.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/supervisor.h"
#include "commands/context.h"
#include "commands/dispatcher.h"
#include "shell/shell.h"
#include "support/recording_shell.h"

namespace ulvetra::test {

struct PageAnswer {
  bool ok = false;
  std::string json;  // the resolved value or the rejection, as JSON text
  int count = 0;     // how many answers reached the page
};

// A reply whose answers are kept; safe to read from another thread once answered.
struct ReplyProbe {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<PageAnswer> answer = std::make_shared<PageAnswer>();
  shell::Reply reply() const {
    return shell::Reply([lock = lock, answer = answer](bool ok, std::string json) {
      std::lock_guard guard(*lock);
      answer->ok = ok;
      answer->json = std::move(json);
      ++answer->count;
    });
  }
  PageAnswer get() const {
    std::lock_guard guard(*lock);
    return *answer;
  }
};

inline constexpr const char* test_token = "tok3n_-Abcdefghijklmnopqrstuvwxyz0123456789";

struct CommandHarness {
  RecordingApp app;
  commands::CommandContext context;

  explicit CommandHarness(bool with_token = true) {
    if (with_token) app.state().manage(backend::SecurityToken{test_token});
    context.app = &app;
  }

  PageAnswer call(const std::string& name, Json args = Json::object(),
                  bool from_embedded_page = false) const {
    ReplyProbe probe;
    commands::dispatch(context, shell::CommandCall{name, std::move(args), probe.reply(), from_embedded_page});
    return probe.get();
  }
};

inline PageAnswer resolved(const std::string& json) { return {true, json, 1}; }
inline PageAnswer rejected(const std::string& text) { return {false, to_compact_json(Json(text)), 1}; }

inline bool operator==(const PageAnswer& a, const PageAnswer& b) {
  return a.ok == b.ok && a.json == b.json && a.count == b.count;
}
inline std::ostream& operator<<(std::ostream& os, const PageAnswer& a) {
  return os << (a.ok ? "resolved " : "rejected ") << a.json << " (" << a.count << " answers)";
}

}  // namespace ulvetra::test
