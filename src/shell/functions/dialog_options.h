#pragma once
// The arguments of the dialog group, read before any dialog is shown, so a call the host cannot
// take rejects at once.
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace ulvetra::shell::functions {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without their dot; "*" for every file
};

struct FileDialogOptions {
  bool save = false;
  bool multiple = false;   // open only
  bool directory = false;  // open only
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  std::optional<std::string> title;
};

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, yes_no, ok_cancel };

struct MessageDialogOptions {
  std::string text;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
};

// dialog.open(options) and dialog.save(options).
Result<FileDialogOptions> read_file_dialog_options(const std::string& member, const Json& args);
// dialog.message(text, {title, kind}), dialog.ask(text, {title}), dialog.confirm(text, {title}).
Result<MessageDialogOptions> read_message_dialog_options(const std::string& member, const Json& args);

// A file-name pattern that matches the extension in any letter case: "png" gives "*.[pP][nN][gG]".
std::string extension_pattern(std::string_view extension);

}  // namespace ulvetra::shell::functions
