// config.json and the first-launch bundle. The text either parses into an AppConfig that
// serialize_config writes and a second parse reads back equal, or it counts as unreadable. Then
// the whole load_config runs on a scratch folder holding those bytes as config.json (first input
// byte even) or as the bundle (odd): it returns the file's record or the defaults, and leaves a
// config.json that parses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/config_file_format.h"
#include "settings/config_store.h"
#include "support/log_capture.h"
#include "support/property.h"
#include "support/reference_json.h"
#include "support/scratch_dir.h"

namespace {

using ulvetra::settings::AppConfig;
using namespace ulvetra::fuzz;

bool same(const AppConfig& a, const AppConfig& b) {
  return a.language == b.language && a.network_mode == b.network_mode;
}

// What a readable file holds, by the reference reader: `language` a string, `network_mode` a
// string or absent (then empty).
std::optional<AppConfig> reference_config(std::string_view text) {
  auto document = reference_parse(text);
  if (!document || !document->is_object()) return std::nullopt;
  auto language = document->find("language");
  if (language == document->end() || !language->is_string()) return std::nullopt;
  AppConfig config{.language = language->get<std::string>(), .network_mode = ""};
  if (auto mode = document->find("network_mode"); mode != document->end()) {
    if (!mode->is_string()) return std::nullopt;
    config.network_mode = mode->get<std::string>();
  }
  return config;
}

struct Folders {
  ScratchDir root{"config"};
  std::filesystem::path data = root / "data";        // LOCALAPPDATA
  std::filesystem::path install = root / "install";  // the bundle's folder
  std::filesystem::path file = data / "Ulvetra" / "config.json";
  Folders() {
    ::setenv("LOCALAPPDATA", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);  // the registry hive
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Folders folders;
  static const auto edition = ulvetra::settings::default_edition();
  if (size == 0) return 0;
  const bool as_bundle = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto expected = reference_config(text);

  auto parsed = ulvetra::settings::parse_config(text);
  expect(parsed.has_value() == expected.has_value(), "config.json parses exactly when it is a valid record");
  if (parsed) {
    expect(same(*parsed, *expected), "the parsed record holds the file's strings");
    auto written = ulvetra::settings::serialize_config(*parsed);
    expect(written.has_value(), "a parsed record can be written", written ? "" : written.error());
    auto again = ulvetra::settings::parse_config(*written);
    expect(again && same(*again, *parsed), "the written record reads back equal", *written);
  }

  folders.root.clear();
  std::filesystem::create_directories(folders.install);
  folders.root.write(as_bundle ? "install/config.json" : "data/Ulvetra/config.json", text);
  const ulvetra::settings::ConfigOptions options{.edition = &edition, .bundle_dir = folders.install};
  AppConfig loaded;
  {
    LogCapture log;
    loaded = ulvetra::settings::load_config(options);
  }
  const AppConfig defaults{.language = "fr", .network_mode = "standard"};
  expect(same(loaded, expected ? *expected : defaults), "the load returns the file's record or the defaults");

  auto left = file_bytes(folders.file);
  expect(left.has_value(), "the load leaves a config.json");
  auto reread = ulvetra::settings::parse_config(*left);
  expect(reread.has_value(), "the config.json left behind parses", *left);
  if (expected) {
    // A readable file stays as it is; a readable bundle is copied byte for byte.
    expect(*left == text, "a readable file or bundle is kept byte for byte");
  } else {
    expect(same(*reread, defaults), "an unreadable file is replaced by the defaults");
  }
  return 0;
}
