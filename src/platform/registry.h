#pragma once
// The per-user registry (HKEY_CURRENT_USER): open a key for reading, read a value with its type,
// create or open a key with all access, set a REG_SZ value, close. On Windows these are the Reg*
// calls of the system; on POSIX a file-backed hive with the same semantics (docs/registry-hive.md).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace ulvetra::registry {

// The registry's value types, numbered as Windows numbers them.
enum class ValueType : uint32_t {
  none = 0,
  sz = 1,
  expand_sz = 2,
  binary = 3,
  dword = 4,
  multi_sz = 7,
  qword = 11,
  other = 0xFFFFFFFF,  // a type this layer does not decode
};

struct Value {
  ValueType type = ValueType::none;
  // String types: the UTF-8 text, trailing NULs dropped, REG_MULTI_SZ separators as line feeds.
  std::string text;
  // REG_DWORD and REG_QWORD.
  uint64_t number = 0;
  // REG_BINARY and REG_NONE: the raw bytes.
  std::string bytes;
};

bool is_string_type(ValueType type);

// An open key of HKEY_CURRENT_USER; closed when destroyed.
class Key {
 public:
  // Opens the subkey for reading (KEY_READ); fails when it does not exist or the registry cannot
  // be read.
  static Result<Key> open_current_user(std::string_view subkey);
  // Creates the subkey and its missing parents, or opens it, with all access (KEY_ALL_ACCESS,
  // REG_OPTION_NON_VOLATILE).
  static Result<Key> create_current_user(std::string_view subkey);

  Key(Key&& other) noexcept;
  Key& operator=(Key&& other) noexcept;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key();

  // The value with its type; fails when it does not exist.
  Result<Value> query(std::string_view name) const;
  // The value's text when it exists and is of a string type (REG_SZ, REG_EXPAND_SZ as stored,
  // REG_MULTI_SZ); nullopt otherwise.
  std::optional<std::string> read_string(std::string_view name) const;
  // Stores the text as REG_SZ; fails on a key opened for reading.
  Status set_string(std::string_view name, std::string_view text);
  void close();

 private:
  Key() = default;
#ifdef _WIN32
  void* handle_ = nullptr;  // HKEY
#else
  std::string path_;  // backslash path below HKEY_CURRENT_USER, as the caller spelt it
  bool writable_ = false;
  bool open_ = false;
#endif
};

#ifndef _WIN32
// The hive file: ${XDG_CONFIG_HOME:-$HOME/.config}/ulvetra/registry/HKEY_CURRENT_USER.json, read
// from the environment on every call; nullopt when neither variable gives an absolute folder.
std::optional<std::filesystem::path> current_user_hive_path();
#endif

}  // namespace ulvetra::registry
