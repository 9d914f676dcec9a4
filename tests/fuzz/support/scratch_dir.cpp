/*
 * Gives a fuzz target a uniquely named folder that lives as long as its object, and reads and
 * writes files whole. Failing to make the folder or to write a file aborts the process, while
 * clearing and deleting ignore errors.
 */
#include "support/scratch_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace ulvetra::fuzz {
namespace {

// Memory-backed when possible: the configuration store flushes every file it writes.
std::filesystem::path base_folder() {
  if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

}  // namespace

ScratchDir::ScratchDir(std::string_view name) {
  std::string pattern = (base_folder() / ("ulvetra-fuzz-" + std::string(name) + "-XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so the pattern must be a writable string and afterwards
  // holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void ScratchDir::clear() const {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
    std::filesystem::remove_all(entry.path(), ec);
}

std::filesystem::path ScratchDir::write(std::string_view relative, std::string_view bytes) const {
  auto target = path_ / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
  return target;
}

std::optional<std::string> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  // An empty file puts nothing into the stream and so gives an empty string, not nullopt.
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace ulvetra::fuzz
