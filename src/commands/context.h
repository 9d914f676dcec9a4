#pragma once
// What the commands need from the host, handed in by whoever assembles the application.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/access_control.h"
#include "settings/config_store.h"
#include "settings/edition_profile.h"
#include "shell/shell.h"

namespace ulvetra::commands {

// Which program relaunch_app starts; empty fields mean the running executable and its arguments.
struct RelaunchOptions {
  std::optional<std::filesystem::path> executable;
  std::optional<std::vector<std::string>> arguments;
};

struct CommandContext {
  // Whose shared state holds the security token and the supervisor (which relaunch_app stops and
  // which checks who answers on the server's port before each relay).
  shell::App* app = nullptr;
  RelayOptions relay;
  settings::ConfigOptions config;
  const settings::EditionManifest* edition = nullptr;  // nullptr: the current edition profile
  RelaunchOptions relaunch;
};

}  // namespace ulvetra::commands
