// The per-user registry through the system's own calls: RegOpenKeyExW, RegQueryValueExW,
// RegCreateKeyExW, RegSetValueExW and RegCloseKey.
#include "platform/registry.h"

#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/utf8.h"
#include "platform/windows/wide.h"

namespace ulvetra::registry {
namespace {

HKEY as_key(void* handle) { return static_cast<HKEY>(handle); }

// Types without a case here, such as REG_LINK, become other, and query then returns their raw
// bytes.
ValueType type_of(DWORD type) {
  switch (type) {
    case REG_NONE:
      return ValueType::none;
    case REG_SZ:
      return ValueType::sz;
    case REG_EXPAND_SZ:
      return ValueType::expand_sz;
    case REG_BINARY:
      return ValueType::binary;
    case REG_DWORD:
      return ValueType::dword;
    case REG_MULTI_SZ:
      return ValueType::multi_sz;
    case REG_QWORD:
      return ValueType::qword;
    default:
      return ValueType::other;
  }
}

// The UTF-16 text of string data: a trailing odd byte ignored, trailing NULs dropped, and for
// REG_MULTI_SZ the NULs between the strings turned into line feeds.
std::string decode_text(const std::vector<unsigned char>& data, ValueType type) {
  // Halving drops an odd last byte: 7 bytes give 3 units, and the copy takes 6 bytes.
  std::wstring text(data.size() / 2, L'\0');
  std::memcpy(text.data(), data.data(), text.size() * 2);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  // The closing NULs are already gone, so only separators are left: "a\0b\0\0" ends as "a\nb".
  if (type == ValueType::multi_sz) {
    for (auto& unit : text)
      if (unit == L'\0') unit = L'\n';
  }
  return windows::to_utf8(text);
}

// Reads little-endian data from the last byte down, so 34 12 00 00 gives 0x1234. The width comes
// from the data, not from the type; empty data gives 0.
uint64_t decode_number(const std::vector<unsigned char>& data) {
  uint64_t number = 0;
  for (size_t i = data.size(); i > 0; --i) number = (number << 8) | data[i - 1];
  return number;
}

}  // namespace

// Opens an existing key for reading only: a missing key is an error, and set_string on the result
// is refused by the system.
Result<Key> Key::open_current_user(std::string_view subkey) {
  HKEY handle = nullptr;
  const LSTATUS status =
      ::RegOpenKeyExW(HKEY_CURRENT_USER, windows::to_wide(subkey).c_str(), 0, KEY_READ, &handle);
  if (status != ERROR_SUCCESS) return fail(system_error_text(static_cast<int>(status)));
  Key key;
  key.handle_ = handle;
  return key;
}

Result<Key> Key::create_current_user(std::string_view subkey) {
  // Checked first because to_wide would replace bad bytes with U+FFFD and a key of another name
  // would be created.
  if (!is_valid_utf8(subkey)) return fail("key name is not valid UTF-8");
  HKEY handle = nullptr;
  const LSTATUS status =
      ::RegCreateKeyExW(HKEY_CURRENT_USER, windows::to_wide(subkey).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return fail(system_error_text(static_cast<int>(status)));
  Key key;
  key.handle_ = handle;
  return key;
}

// The source is left null, so only one Key closes the handle.
Key::Key(Key&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Key& Key::operator=(Key&& other) noexcept {
  // Without this test, self-assignment would close the handle and leave the key empty.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Key::~Key() { close(); }

void Key::close() {
  // The member is nulled as the handle is passed on, so a second close does nothing.
  if (handle_ != nullptr) ::RegCloseKey(as_key(std::exchange(handle_, nullptr)));
}

Result<Value> Key::query(std::string_view name) const {
  if (handle_ == nullptr) return fail(system_error_text(ERROR_INVALID_HANDLE));
  const std::wstring wide_name = windows::to_wide(name);
  std::vector<unsigned char> data(256);
  DWORD type = REG_NONE;
  for (;;) {
    // In and out: the buffer's capacity before the call, the value's byte count after it. It must
    // be set again on each pass.
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS status =
        ::RegQueryValueExW(as_key(handle_), wide_name.c_str(), nullptr, &type, data.data(), &size);
    if (status == ERROR_MORE_DATA) {
      // size now holds the bytes needed. The loop asks again, as the value may have grown in
      // between.
      data.resize(size);
      continue;
    }
    if (status != ERROR_SUCCESS) return fail(system_error_text(static_cast<int>(status)));
    // Cut to the bytes really stored, since the decoders take their length from data.size().
    data.resize(size);
    break;
  }
  Value value;
  value.type = type_of(type);
  switch (value.type) {
    case ValueType::sz:
    case ValueType::expand_sz:
    case ValueType::multi_sz:
      value.text = decode_text(data, value.type);
      break;
    case ValueType::dword:
    case ValueType::qword:
      value.number = decode_number(data);
      break;
    default:
      value.bytes.assign(data.begin(), data.end());
      break;
  }
  return value;
}

// Gives nullopt for a failed query as well as for a value of another type; call query to tell them
// apart.
std::optional<std::string> Key::read_string(std::string_view name) const {
  auto value = query(name);
  if (!value || !is_string_type(value->type)) return std::nullopt;
  return std::move(value->text);
}

Status Key::set_string(std::string_view name, std::string_view text) {
  if (handle_ == nullptr) return fail(system_error_text(ERROR_INVALID_HANDLE));
  if (!is_valid_utf8(name) || !is_valid_utf8(text)) return fail("value is not valid UTF-8");
  // "abc" becomes three units and is stored as (3 + 1) * 2 = 8 bytes.
  const std::wstring wide = windows::to_wide(text);
  // The terminating NUL is part of the stored data and of its byte count.
  const DWORD bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
  const LSTATUS status = ::RegSetValueExW(as_key(handle_), windows::to_wide(name).c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(wide.c_str()), bytes);
  if (status != ERROR_SUCCESS) return fail(system_error_text(static_cast<int>(status)));
  return {};
}

}  // namespace ulvetra::registry
