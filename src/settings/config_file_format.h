#pragma once
// The layout of config.json: what the store writes, byte for byte, and what it accepts.
#include <string>
#include <string_view>

#include "platform/result.h"
#include "settings/config_store.h"

namespace ulvetra::settings {

// "{\n  \"language\": ...,\n  \"network_mode\": ...\n}" with standard JSON escaping, no final
// line feed; fails on text that is not valid UTF-8.
Result<std::string> serialize_config(const AppConfig& config);
// One JSON object: `language` required, `network_mode` optional (empty when absent), both
// strings; other members ignored; a duplicated member rejects the whole text.
Result<AppConfig> parse_config(std::string_view text);

}  // namespace ulvetra::settings
