#pragma once
// Temporary installations holding the test backend under the launcher's file names, and the
// bits the backend tests share.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "backend/installation.h"
#include "platform/json.h"
#include "support/temp_dir.h"

namespace ulvetra::test {

inline const std::filesystem::path test_backend_binary =
    ULVETRA_BUILD_DIR "/tools/test_backend/ulvetra_test_backend";

// Sets environment variables (inherited by the started server) for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<std::string, std::string>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& s : saved_) {
      if (s.had) {
        ::setenv(s.name.c_str(), s.value.c_str(), 1);
      } else {
        ::unsetenv(s.name.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// A temporary application directory.
class FakeInstall {
 public:
  explicit FakeInstall(std::string backend_name = "ulvetra_backend", std::string edition_id = "ulvetra")
      : backend_name_(std::move(backend_name)), edition_id_(std::move(edition_id)) {}

  backend::Installation installation() const {
    return {.app_dir = dir_.path(), .backend_name = backend_name_, .edition_id = edition_id_};
  }
  const std::filesystem::path& app() const { return dir_.path(); }
  std::string triple() const { return installation().target_triple_file_name(); }
  std::string plain() const { return installation().plain_file_name(); }

  // Copies the test backend to the relative path.
  std::filesystem::path add_server(const std::string& relative) const {
    auto target = dir_.path() / relative;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(test_backend_binary, target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
  }
  std::filesystem::path add_file(const std::string& relative, std::string_view content) const {
    return dir_.write(relative, content);
  }
  std::filesystem::path add_folder(const std::string& relative) const {
    std::filesystem::create_directories(dir_.path() / relative);
    return dir_.path() / relative;
  }

 private:
  TempDir dir_;
  std::string backend_name_;
  std::string edition_id_;
};

// The JSON lines of a test backend record file, waiting up to a few seconds for `count` lines.
inline std::vector<Json> record_lines(const std::filesystem::path& record, size_t count = 1) {
  std::vector<Json> lines;
  for (int attempt = 0; attempt < 250; ++attempt) {
    lines.clear();
    std::string text = read_all(record);
    size_t start = 0;
    for (size_t eol; (eol = text.find('\n', start)) != std::string::npos; start = eol + 1) {
      if (auto line = parse_json(text.substr(start, eol - start))) lines.push_back(*line);
    }
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lines;
}

// The digest as the system's sha256sum computes it.
inline std::string sha256sum_of(const std::filesystem::path& file) {
  std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  char line[512] = {};
  std::string out = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr ? line : "";
  if (pipe != nullptr) ::pclose(pipe);
  return out.substr(0, 64);
}

}  // namespace ulvetra::test
