#pragma once
#include <cstdlib>
#ifdef _WIN32
#include <windows.h>
#endif
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ulvetra::test {

// Sets (or, with nullopt, unsets) environment variables for one scope and restores them after.
class ScopedEnv {
 public:
  using Setting = std::pair<const char*, std::optional<std::string>>;
  ScopedEnv(std::initializer_list<Setting> settings) {
    for (const auto& [name, value] : settings) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      apply(name, value);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void apply(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The C runtime's copy and the process's own (which children and the host's env_var read) at
    // once; an empty value unsets. Values are UTF-8, as the host's are.
    auto wide = [](const std::string& text) {
      std::wstring out(text.size(), L'\0');
      out.resize(static_cast<size_t>(::MultiByteToWideChar(
          65001, 0, text.data(), static_cast<int>(text.size()), out.data(), static_cast<int>(out.size()))));
      return out;
    };
    ::_wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
#else
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
#endif
  }
  std::vector<Setting> saved_;
};

}  // namespace ulvetra::test
