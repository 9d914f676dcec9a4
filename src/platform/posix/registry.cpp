// The per-user registry on POSIX: one JSON hive file, replaced atomically under a file lock.
#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <unistd.h>
#include <wctype.h>
#include <cerrno>
#include <clocale>
#include <cwctype>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/registry.h"
#include "platform/utf8.h"

namespace ulvetra::registry {
namespace {

constexpr std::string_view kHiveFileName = "HKEY_CURRENT_USER.json";
constexpr std::string_view kLockFileName = "HKEY_CURRENT_USER.json.lock";

struct TypeName {
  ValueType type;
  std::string_view name;
};
constexpr TypeName kTypeNames[] = {
    {ValueType::none, "REG_NONE"},           {ValueType::sz, "REG_SZ"},
    {ValueType::expand_sz, "REG_EXPAND_SZ"}, {ValueType::binary, "REG_BINARY"},
    {ValueType::dword, "REG_DWORD"},         {ValueType::multi_sz, "REG_MULTI_SZ"},
    {ValueType::qword, "REG_QWORD"},
};

ValueType type_from_name(std::string_view name) {
  for (const auto& row : kTypeNames)
    if (row.name == name) return row.type;
  return ValueType::other;
}

// Windows compares key and value names by their upper-case forms; C.UTF-8 gives the same
// simple Unicode mapping for the characters that matter.
locale_t utf8_ctype() {
  static locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

std::u32string upper_case(std::string_view utf8) {
  std::u32string folded;
  folded.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  while (p < end) {
    char32_t cp = *p;
    int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
    if (extra > end - p - 1) extra = 0;
    if (extra > 0) cp &= 0x3F >> extra;
    for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    p += extra + 1;
    locale_t locale = utf8_ctype();
    if (locale != locale_t{}) {
      cp = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(cp), locale));
    } else if (cp >= 'a' && cp <= 'z') {
      cp -= 'a' - 'A';
    }
    folded.push_back(cp);
  }
  return folded;
}

bool same_name(std::string_view a, std::string_view b) { return a == b || upper_case(a) == upper_case(b); }

// The member of an object whose name equals `name` but for letter case; end() when none.
Json::iterator find_member(Json& object, std::string_view name) {
  for (auto it = object.begin(); it != object.end(); ++it)
    if (same_name(it.key(), name)) return it;
  return object.end();
}

std::string not_found_text() { return system_error_text(ENOENT); }

struct Hive {
  std::filesystem::path path;
  Json root = Json::object();
  std::string text{};  // the file as read, to tell whether a rewrite changes anything
};

// The hive as it is on disk now; a missing file is an empty hive.
Result<Hive> load_hive() {
  auto path = current_user_hive_path();
  if (!path) return fail("no folder for the registry hive: neither XDG_CONFIG_HOME nor HOME is usable");
  Hive hive{.path = *path};
  if (!path_exists(*path)) return hive;
  auto text = read_text_file(*path, settings_file_limits);
  if (!text) return fail("registry hive " + path->string() + " unreadable: " + text.error());
  // A rewrite must give back every number it did not set as it was written, even those the JSON
  // library would round (beyond 64 bits) or respell ("1.50", "-0").
  auto root = parse_json(*text, {.keep_number_text = true});
  if (!root) return fail("registry hive " + path->string() + " unreadable: " + root.error());
  if (!root->is_object()) return fail("registry hive " + path->string() + " unreadable: not an object");
  for (const auto& [name, values] : root->items())
    if (!values.is_object())
      return fail("registry hive " + path->string() + " unreadable: key `" + name + "` is not an object");
  hive.root = std::move(*root);
  hive.text = std::move(*text);
  return hive;
}

Status store_hive(const Hive& hive) {
  auto text = to_indented_json(hive.root, 2);
  if (!text) return fail(text.error());
  text->push_back('\n');
  // Setting a value to what it holds already changes nothing on disk, and costs no flush.
  if (*text == hive.text) return {};
  return write_file_atomic(hive.path, *text);
}

// Holds an exclusive lock on the hive's lock file; the hive itself is replaced by rename, so it
// cannot carry the lock.
class HiveLock {
 public:
  static Result<HiveLock> take(const std::filesystem::path& hive_path) {
    auto folder = hive_path.parent_path();
    if (auto made = make_directories(folder); !made) return fail(made.error());
    HiveLock lock(::open((folder / kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.fd_ < 0) return fail(last_system_error_text());
    while (::flock(lock.fd_, LOCK_EX) != 0)
      if (errno != EINTR) return fail(last_system_error_text());
    return lock;
  }
  HiveLock(HiveLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  HiveLock& operator=(HiveLock&&) = delete;
  ~HiveLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  explicit HiveLock(int fd) : fd_(fd) {}
  int fd_;
};

// The hive, read afresh under the lock, for a read-modify-write.
struct LockedHive {
  HiveLock lock;
  Hive hive;
};
Result<LockedHive> lock_hive() {
  auto path = current_user_hive_path();
  if (!path) return fail("no folder for the registry hive: neither XDG_CONFIG_HOME nor HOME is usable");
  auto lock = HiveLock::take(*path);
  if (!lock) return fail(lock.error());
  auto hive = load_hive();
  if (!hive) return fail(hive.error());
  return LockedHive{std::move(*lock), std::move(*hive)};
}

bool key_exists(Json& root, std::string_view subkey) {
  return subkey.empty() || find_member(root, subkey) != root.end();
}

// Adds the key and every missing parent, as RegCreateKeyEx does; true when anything was added.
bool add_key_path(Json& root, std::string_view subkey) {
  bool added = false;
  for (size_t from = 0;;) {
    size_t separator = subkey.find('\\', from);
    auto prefix = subkey.substr(0, separator);
    if (!prefix.empty() && find_member(root, prefix) == root.end()) {
      root[std::string(prefix)] = Json::object();
      added = true;
    }
    if (separator == std::string_view::npos) return added;
    from = separator + 1;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void drop_trailing_nuls(std::string& text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
}

// Decodes one stored value; an entry of an unknown type or of the wrong shape reads as `other`.
Value decode_value(const Json& entry) {
  Value value;
  value.type = ValueType::other;
  if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_string() || !entry.contains("data"))
    return value;
  const Json& data = entry["data"];
  ValueType type = type_from_name(entry["type"].get<std::string>());
  switch (type) {
    case ValueType::sz:
    case ValueType::expand_sz:
      if (!data.is_string()) return value;
      value.text = data.get<std::string>();
      drop_trailing_nuls(value.text);
      break;
    case ValueType::multi_sz: {
      if (!data.is_array()) return value;
      // Lay the strings out as Windows stores them, each NUL-terminated plus a final NUL.
      std::string raw;
      for (const auto& item : data) {
        if (!item.is_string()) return value;
        raw += item.get<std::string>();
        raw.push_back('\0');
      }
      drop_trailing_nuls(raw);
      for (char& c : raw)
        if (c == '\0') c = '\n';
      value.text = std::move(raw);
      break;
    }
    case ValueType::dword:
    case ValueType::qword: {
      const Json number = number_of_kept_text(data);  // "-0" is kept as written, and is a zero
      if (!number.is_number_unsigned() && !(number.is_number_integer() && number.get<int64_t>() >= 0))
        return value;
      value.number = number.get<uint64_t>();
      if (type == ValueType::dword && value.number > 0xFFFFFFFFu) return value;
      break;
    }
    case ValueType::binary:
    case ValueType::none: {
      if (!data.is_string()) return value;
      const auto& hex = data.get_ref<const std::string&>();
      if (hex.size() % 2 != 0) return value;
      for (size_t i = 0; i < hex.size(); i += 2) {
        int high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0) return value;
        value.bytes.push_back(static_cast<char>(high * 16 + low));
      }
      break;
    }
    case ValueType::other:
      return value;
  }
  value.type = type;
  return value;
}

}  // namespace

std::optional<std::filesystem::path> current_user_hive_path() {
  std::filesystem::path base;
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG base directory rules say.
  if (auto xdg = env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    base = *xdg;
  } else if (auto home = env_var("HOME"); home && !home->empty() && home->front() == '/') {
    base = std::filesystem::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / "ulvetra" / "registry" / kHiveFileName;
}

Result<Key> Key::open_current_user(std::string_view subkey) {
  auto hive = load_hive();
  if (!hive) return fail(hive.error());
  if (!key_exists(hive->root, subkey)) return fail(not_found_text());
  Key key;
  key.path_ = std::string(subkey);
  key.open_ = true;
  return key;
}

Result<Key> Key::create_current_user(std::string_view subkey) {
  if (!is_valid_utf8(subkey)) return fail("key name is not valid UTF-8");
  auto locked = lock_hive();
  if (!locked) return fail(locked.error());
  if (add_key_path(locked->hive.root, subkey))
    if (auto stored = store_hive(locked->hive); !stored) return fail(stored.error());
  Key key;
  key.path_ = std::string(subkey);
  key.writable_ = true;
  key.open_ = true;
  return key;
}

Key::Key(Key&& other) noexcept
    : path_(std::move(other.path_)), writable_(other.writable_), open_(std::exchange(other.open_, false)) {}

Key& Key::operator=(Key&& other) noexcept {
  path_ = std::move(other.path_);
  writable_ = other.writable_;
  open_ = std::exchange(other.open_, false);
  return *this;
}

Key::~Key() { close(); }

void Key::close() { open_ = false; }

Result<Value> Key::query(std::string_view name) const {
  if (!open_) return fail(system_error_text(EBADF));
  auto hive = load_hive();
  if (!hive) return fail(hive.error());
  Json& root = hive->root;
  auto key = find_member(root, path_);
  if (key == root.end()) return fail(not_found_text());
  auto entry = find_member(*key, name);
  if (entry == key->end()) return fail(not_found_text());
  return decode_value(*entry);
}

std::optional<std::string> Key::read_string(std::string_view name) const {
  auto value = query(name);
  if (!value || !is_string_type(value->type)) return std::nullopt;
  return std::move(value->text);
}

Status Key::set_string(std::string_view name, std::string_view text) {
  if (!open_) return fail(system_error_text(EBADF));
  if (!writable_) return fail(system_error_text(EACCES));
  if (!is_valid_utf8(name) || !is_valid_utf8(text)) return fail("value is not valid UTF-8");
  auto locked = lock_hive();
  if (!locked) return fail(locked.error());
  Json& root = locked->hive.root;
  add_key_path(root, path_);
  if (find_member(root, path_) == root.end()) root[path_] = Json::object();  // the root key's own values
  Json& values = *find_member(root, path_);
  Json entry = Json::object();
  entry["type"] = "REG_SZ";
  entry["data"] = std::string(text);
  // An existing value keeps the spelling of its name, as on Windows.
  if (auto existing = find_member(values, name); existing != values.end()) {
    *existing = std::move(entry);
  } else {
    values[std::string(name)] = std::move(entry);
  }
  return store_hive(locked->hive);
}

}  // namespace ulvetra::registry
