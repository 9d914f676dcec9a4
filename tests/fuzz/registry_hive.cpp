// The registry hive file (POSIX) under a scratch XDG_CONFIG_HOME. The bytes are the hive; the key
// "Software\Ulvetra" is opened and its two values queried, then created and "Language" set.
// Either the values come back (a string value as text, consistently from query and read_string)
// or the key cannot be opened; a hive that is not a readable one refuses every open and write and
// is left as it is; after a successful set_string the file parses, the value reads back and every
// other member of the hive is kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/registry.h"
#include "support/property.h"
#include "support/reference_json.h"
#include "support/scratch_dir.h"

namespace {

using namespace ulvetra::fuzz;
using ulvetra::registry::Key;

constexpr std::string_view kKey = "Software\\Ulvetra";
const std::string_view kValues[] = {"Language", "NetworkMode"};

// A hive the registry can use: one object whose members are all objects.
bool readable_hive(const std::optional<Value>& document) {
  if (!document || !document->is_object()) return false;
  for (const auto& [name, values] : document->items())
    if (!values.is_object()) return false;
  return true;
}

void check_values(const Key& key) {
  for (auto name : kValues) {
    auto queried = key.query(name);
    auto text = key.read_string(name);
    const bool is_text = queried && ulvetra::registry::is_string_type(queried->type);
    expect(text.has_value() == is_text, "read_string gives text exactly for a value of a string type");
    if (is_text) expect(*text == queried->text, "read_string and query agree on the text");
  }
}

// The scratch folder stands for XDG_CONFIG_HOME for the whole run.
struct ConfigHome {
  ScratchDir folder{"registry"};
  ConfigHome() { ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ConfigHome home;
  const ScratchDir& xdg = home.folder;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  xdg.clear();
  const auto hive = xdg.write("ulvetra/registry/HKEY_CURRENT_USER.json", bytes);
  const auto original = reference_parse(bytes);
  const bool readable = readable_hive(original);

  if (auto key = Key::open_current_user(kKey)) {
    expect(readable, "a key opens only in a readable hive");
    check_values(*key);
  }

  auto created = Key::create_current_user(kKey);
  if (!readable) {
    expect(!created, "an unreadable hive refuses to create a key");
    expect(file_bytes(hive) == std::string(bytes), "an unreadable hive is left as it is");
    return 0;
  }
  expect(created.has_value(), "a readable hive creates the key", created ? "" : created.error());
  const std::string language = "lang-" + std::to_string(size);
  auto set = created->set_string("Language", language);
  expect(set.has_value(), "set_string succeeds on a created key", set ? "" : set.error());

  auto stored = file_bytes(hive);
  expect(stored.has_value(), "the hive is still there");
  auto after = reference_parse(*stored);
  expect(readable_hive(after), "the written hive parses", *stored);
  auto reopened = Key::open_current_user(kKey);
  expect(reopened.has_value(), "the key opens after set_string");
  expect(reopened->read_string("Language") == language, "the value reads back");
  check_values(*reopened);

  // Members are never dropped, and only the one key that took the value changes.
  size_t changed = 0;
  for (const auto& [name, values] : original->items()) {
    auto now = after->find(name);
    expect(now != after->end(), "every key of the hive is kept", name);
    if (*now != values) ++changed;
  }
  expect(changed <= 1, "only the written key changes");
  return 0;
}
