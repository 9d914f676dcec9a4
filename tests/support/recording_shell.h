#pragma once
// A shell double that records every window operation, in order and with its time, so tests of
// the startup sequence, the setup hook, the window events and the menu dispatch can check what
// the host asked of the windows.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace ulvetra::test {

struct ShellCall {
  std::string window;   // label
  std::string op;       // "eval", "emit", "show", "close", "focus", "create"
  std::string name;     // emit: event name; create: page
  std::string payload;  // emit: payload; eval: script
  std::chrono::steady_clock::time_point at;
};

class CallLog {
 public:
  void add(ShellCall call);
  std::vector<ShellCall> calls() const;
  // The calls as "label op name payload" lines, for compact comparisons.
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex lock_;
  std::vector<ShellCall> calls_;
};

class RecordingWindow : public shell::Window {
 public:
  RecordingWindow(std::string label, std::shared_ptr<CallLog> log)
      : label_(std::move(label)), log_(std::move(log)) {}
  const std::string& label() const override { return label_; }
  void eval(std::string script) override;
  void emit(std::string event, std::string payload) override;
  void show() override;
  void close() override;
  void focus() override;
  void revoke_page_access() override;
  void load_page(std::string page) override;

 private:
  void record(std::string op, std::string name = {}, std::string payload = {});
  std::string label_;
  std::shared_ptr<CallLog> log_;
};

class RecordingApp : public shell::App {
 public:
  RecordingApp();
  Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowConfig& config) override;
  std::shared_ptr<shell::Window> window(const std::string& label) override;
  shell::AppState& state() override { return state_; }
  void quit(int exit_code) override;
  // The code of the last quit(), when the host asked to quit.
  std::optional<int> quit_code() const;

  // Adds a window as the shell would have created it from the settings.
  std::shared_ptr<RecordingWindow> add_window(const std::string& label);
  std::vector<shell::WindowConfig> created() const;
  const std::shared_ptr<CallLog>& log() const { return log_; }
  // When set, create_window fails with this text.
  std::string fail_create;

 private:
  std::shared_ptr<CallLog> log_;
  shell::AppState state_;
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<RecordingWindow>> windows_;
  std::vector<shell::WindowConfig> created_;
  std::optional<int> quit_code_;
};

}  // namespace ulvetra::test
