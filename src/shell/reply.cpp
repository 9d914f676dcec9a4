#include <atomic>

#include "shell/shell.h"

namespace ulvetra::shell {

struct Reply::State {
  Sink sink;
  std::atomic<bool> answered{false};
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Reply::resolve(const Json& value) const {
  if (state_->answered.exchange(true)) return;
  state_->sink(true, to_compact_json(value));
}

void Reply::reject(const std::string& message) const {
  if (state_->answered.exchange(true)) return;
  state_->sink(false, to_compact_json(Json(message)));
}

bool Reply::answered() const { return state_->answered.load(); }

}  // namespace ulvetra::shell
