/*
 * Implements the file and language commands on top of the platform and settings helpers. The file
 * commands log the request and its outcome and prefix errors with the operation that failed; the
 * language commands go through the stored configuration on each call and keep no copy in memory.
 */
#include "commands/local_commands.h"

#include <filesystem>

#include "platform/fs.h"
#include "platform/log.h"
#include "platform/path_text.h"

namespace ulvetra::commands {

// The inner call is qualified because the bare name means this command inside the namespace.
Result<Json> read_text_file(const std::string& path) {
  log::out("[Command] read_text_file: " + path);
  // Only a regular file: a FIFO, a device such as /dev/zero or a socket would hold the command
  // thread, or fill the host's memory, for ever.
  auto text = ulvetra::read_text_file(path_from_utf8(path), {.regular_only = true});
  if (!text) {
    log::out("  ❌ Error reading file: " + text.error());
    return fail("Failed to read file: " + text.error());
  }
  log::out("  ✅ File read: " + std::to_string(text->size()) + " bytes");
  return Json(std::move(*text));
}

Result<Json> write_text_file(const std::string& path, const std::string& content) {
  log::out("[Command] write_text_file: " + path + " (" + std::to_string(content.size()) + " bytes)");
  auto written = write_file(path_from_utf8(path), content);
  if (!written) {
    log::out("  ❌ Error writing file: " + written.error());
    return fail("Failed to write file: " + written.error());
  }
  log::out("  ✅ File written successfully");
  return Json(nullptr);
}

Result<Json> set_app_language(const settings::ConfigOptions& config, const std::string& language) {
  log::out("[Command] set_app_language: " + language);
  // The whole configuration is loaded first and saved back with one field changed, so the other
  // loaded settings are written back too.
  auto stored = settings::load_config(config);
  stored.language = language;
  auto saved = settings::save_config(stored, config);
  if (!saved) return fail(saved.error());
  return Json(language);
}

Json get_app_language(const settings::ConfigOptions& config) {
  return settings::load_config(config).language;
}

}  // namespace ulvetra::commands
