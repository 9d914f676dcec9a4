#include <atomic>
#include <utility>

#include "platform/utf8.h"
#include "shell/shell.h"

namespace ulvetra::shell {

namespace {
// Below this a text goes as JSON like any other result: the plain form costs more than it saves.
constexpr size_t min_plain_text = size_t{64} << 10;
}  // namespace

struct Reply::State {
  Sink sink;
  TextSink text_sink;
  std::atomic<bool> answered{false};
};

Reply::Reply(Sink sink, TextSink text_sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->text_sink = std::move(text_sink);
}

void Reply::resolve(const Json& value) const {
  if (state_->answered.exchange(true)) return;
  state_->sink(true, to_compact_json(value));
}

void Reply::reject(const std::string& message) const {
  if (state_->answered.exchange(true)) return;
  state_->sink(false, to_compact_json(Json(message)));
}

void Reply::resolve(Json&& value) const {
  if (state_->text_sink && value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    // Text that is not UTF-8 takes the JSON path, which writes what cannot be read as U+FFFD.
    if (text.size() >= min_plain_text && is_valid_utf8(text)) {
      if (state_->answered.exchange(true)) return;
      state_->text_sink(std::move(text));
      return;
    }
  }
  resolve(static_cast<const Json&>(value));
}

bool Reply::answered() const { return state_->answered.load(); }

}  // namespace ulvetra::shell
