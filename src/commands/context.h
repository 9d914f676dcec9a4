#pragma once
// What the commands need from the host, handed in by whoever assembles the application.
#include <filesystem>
#include <functional>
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
  shell::App* app = nullptr;                          // whose shared state holds the security token
  std::function<void(shell::App&)> shutdown_backend;  // run by relaunch_app before the new host starts
  RelayOptions relay;
  settings::ConfigOptions config;
  const settings::EditionManifest* edition = nullptr;  // nullptr: the current edition profile
  RelaunchOptions relaunch;
  // Checked before each relay: the server's port must be answered by the server this host
  // started; empty: not checked.
  std::function<Status(shell::App&)> verify_server;
};

}  // namespace ulvetra::commands
