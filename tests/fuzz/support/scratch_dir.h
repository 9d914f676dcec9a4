#pragma once
// A folder of one fuzz target's own, made once per process and emptied between inputs.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ulvetra::fuzz {

class ScratchDir {
 public:
  explicit ScratchDir(std::string_view name);  // under /dev/shm when it can be used, else $TMPDIR
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }
  // Removes everything inside, keeping the folder itself.
  void clear() const;
  // Writes the bytes to a file below the folder, creating its parents.
  std::filesystem::path write(std::string_view relative, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// The whole file; nullopt when it cannot be read.
std::optional<std::string> file_bytes(const std::filesystem::path& path);

}  // namespace ulvetra::fuzz
