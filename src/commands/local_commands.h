#pragma once
// The command bodies that need nothing beyond the host itself.
#include <string>

#include "platform/json.h"
#include "platform/result.h"
#include "settings/config_store.h"

namespace ulvetra::commands {

Result<Json> read_text_file(const std::string& path);
Result<Json> write_text_file(const std::string& path, const std::string& content);
Result<Json> set_app_language(const settings::ConfigOptions& config, const std::string& language);
Json get_app_language(const settings::ConfigOptions& config);

}  // namespace ulvetra::commands
