/*
 * Turns an AppConfig into JSON text and back, reporting failures as results: serialize_config
 * catches the exceptions of the JSON library.
 */
#include "settings/config_file_format.h"

#include "platform/json.h"

namespace ulvetra::settings {
namespace {

std::string quoted(const std::string& text) {
  // The strict handler makes dump throw on invalid UTF-8 instead of replacing it.
  return Json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace

Result<std::string> serialize_config(const AppConfig& config) {
  try {
    // Put together by hand, which fixes the member order and the spacing; only the values go
    // through the JSON library.
    return "{\n  \"language\": " + quoted(config.language) +
           ",\n  \"network_mode\": " + quoted(config.network_mode) + "\n}";
  } catch (const nlohmann::json::exception& e) {
    return fail(json_exception_text(e));
  }
}

Result<AppConfig> parse_config(std::string_view text) {
  auto document = parse_json(text);
  if (!document) return fail(document.error());
  if (!document->is_object()) return fail(json_type_error(*document, "struct AppConfig"));
  AppConfig config{.language = "", .network_mode = ""};
  auto language = document->find("language");
  if (language == document->end()) return fail("missing field `language`");
  if (!language->is_string()) return fail(json_type_error(*language, "a string"));
  config.language = language->get<std::string>();
  // An absent member leaves the empty string, but one that is present must be a string: null is an
  // error.
  if (auto mode = document->find("network_mode"); mode != document->end()) {
    if (!mode->is_string()) return fail(json_type_error(*mode, "a string"));
    config.network_mode = mode->get<std::string>();
  }
  return config;
}

}  // namespace ulvetra::settings
