#include "support/recording_shell.h"

namespace ulvetra::test {

void CallLog::add(ShellCall call) {
  std::lock_guard guard(lock_);
  calls_.push_back(std::move(call));
}

std::vector<ShellCall> CallLog::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

std::vector<std::string> CallLog::lines() const {
  std::vector<std::string> out;
  // calls() takes the lock and returns a copy, so the formatting runs unlocked; holding the lock
  // here as well would deadlock.
  for (const auto& c : calls()) {
    std::string line = c.window + " " + c.op;
    // Empty parts leave no gap: show() on "main" gives "main show".
    if (!c.name.empty()) line += " " + c.name;
    if (!c.payload.empty()) line += " " + c.payload;
    out.push_back(line);
  }
  return out;
}

void RecordingWindow::record(std::string op, std::string name, std::string payload) {
  log_->add({label_, std::move(op), std::move(name), std::move(payload), std::chrono::steady_clock::now()});
}
void RecordingWindow::eval(std::string script) { record("eval", {}, std::move(script)); }
void RecordingWindow::emit(std::string event, std::string payload) {
  record("emit", std::move(event), std::move(payload));
}
void RecordingWindow::show() { record("show"); }
void RecordingWindow::close() { record("close"); }
void RecordingWindow::focus() { record("focus"); }
void RecordingWindow::revoke_page_access() { record("revoke_page_access"); }
void RecordingWindow::load_page(std::string page) { record("load_page", {}, std::move(page)); }

RecordingApp::RecordingApp() : log_(std::make_shared<CallLog>()) {}

Result<std::shared_ptr<shell::Window>> RecordingApp::create_window(const shell::WindowConfig& config) {
  // A scripted failure leaves no window, no config and no log entry behind.
  if (!fail_create.empty()) return fail(fail_create);
  // add_window() takes lock_ itself, and the mutex is not recursive, so this call stays outside
  // the guarded block.
  auto window = add_window(config.label);
  {
    std::lock_guard guard(lock_);
    created_.push_back(config);
  }
  log_->add({config.label, "create", config.page, {}, std::chrono::steady_clock::now()});
  return std::shared_ptr<shell::Window>(window);
}

std::shared_ptr<shell::Window> RecordingApp::window(const std::string& label) {
  std::lock_guard guard(lock_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<RecordingWindow> RecordingApp::add_window(const std::string& label) {
  auto window = std::make_shared<RecordingWindow>(label, log_);
  std::lock_guard guard(lock_);
  // A repeated label replaces the earlier window; holders of the old pointer keep it alive.
  windows_[label] = window;
  return window;
}

std::vector<shell::WindowConfig> RecordingApp::created() const {
  std::lock_guard guard(lock_);
  return created_;
}

void RecordingApp::quit(int exit_code) {
  std::lock_guard guard(lock_);
  quit_code_ = exit_code;
  log_->add({.window = "",
             .op = "quit",
             .name = std::to_string(exit_code),
             .payload = {},
             .at = std::chrono::steady_clock::now()});
}

std::optional<int> RecordingApp::quit_code() const {
  std::lock_guard guard(lock_);
  return quit_code_;
}

}  // namespace ulvetra::test
