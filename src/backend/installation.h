#pragma once
// Where the server is installed and what it is called: the application directory and the
// loaded edition's names.
#include <filesystem>
#include <string>

namespace ulvetra::backend {

struct Installation {
  std::filesystem::path app_dir{};
  std::string backend_name{};
  std::string edition_id{};

  // backend_name + "-x86_64-pc-windows-msvc.exe" and backend_name + ".exe".
  std::string target_triple_file_name() const;
  std::string plain_file_name() const;
};

// The running host's: its application directory and the current edition profile.
Installation current_installation();

// dir joined with a relative part; an empty part gives dir itself.
std::filesystem::path join(const std::filesystem::path& dir, std::string_view relative);

}  // namespace ulvetra::backend
