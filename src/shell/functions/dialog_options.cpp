/*
 * Turns the JSON arguments of the page's dialog functions into typed options, and file extensions
 * into glob patterns. CallArgs does the positional and type checks, and the first error ends the
 * read, so a caller gets complete options or none. The member's name selects which options are
 * read and which buttons appear. extension_pattern takes an extension in the bare form
 * read_filters produces.
 */
#include "shell/functions/dialog_options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "shell/functions/call_args.h"

namespace ulvetra::shell::functions {

namespace {

constexpr std::array<std::pair<std::string_view, MessageKind>, 3> message_kinds = {{
    {"info", MessageKind::info},
    {"warning", MessageKind::warning},
    {"error", MessageKind::error},
}};

// Absent or null filters give an empty list; one bad entry fails the whole call instead of being
// skipped.
Result<std::vector<FileFilter>> read_filters(const CallArgs& args, const Json& options) {
  std::vector<FileFilter> filters;
  if (!options.contains("filters") || options.at("filters").is_null()) return filters;
  const Json& list = options.at("filters");
  if (!list.is_array()) return fail(args.error("filters option", json_type_error(list, "a sequence")));
  for (size_t i = 0; i < list.size(); ++i) {
    const Json& entry = list.at(i);
    // Entries are numbered from 0 in errors, as in the page's own array.
    const std::string where = "filter " + std::to_string(i);
    if (!entry.is_object()) return fail(args.error(where, json_type_error(entry, "a map")));
    if (!entry.contains("name") || !entry.at("name").is_string())
      return fail(args.error(where, "needs a name, a string"));
    if (!entry.contains("extensions") || !entry.at("extensions").is_array())
      return fail(args.error(where, "needs extensions, a sequence of strings"));
    FileFilter filter{entry.at("name").get<std::string>(), {}};
    for (const Json& extension : entry.at("extensions")) {
      if (!extension.is_string()) return fail(args.error(where, json_type_error(extension, "a string")));
      std::string text = extension.get<std::string>();
      // "*.png", ".png" and "png" all end as "png", while "*" alone passes unchanged for
      // extension_pattern to treat as every file. The order matters: the dot test alone would not
      // match "*.png".
      if (text.starts_with("*.")) text.erase(0, 2);
      if (text.starts_with('.')) text.erase(0, 1);
      // Tested after stripping, so "*." and "." are refused as well as "".
      if (text.empty()) return fail(args.error(where, "holds an empty extension"));
      filter.extensions.push_back(std::move(text));
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace

// The options object is the first argument and may be left out, which leaves the filters empty and
// the path and title unset.
Result<FileDialogOptions> read_file_dialog_options(const std::string& member, const Json& args) {
  const CallArgs read(member, args);
  auto options = read.options(0);
  if (!options) return fail(options.error());
  FileDialogOptions out;
  out.save = member == "dialog.save";
  // A save dialog ignores multiple and directory altogether, so even a value of the wrong type
  // there raises no error.
  if (!out.save) {
    auto multiple = read.flag(*options, "multiple");
    if (!multiple) return fail(multiple.error());
    auto directory = read.flag(*options, "directory");
    if (!directory) return fail(directory.error());
    out.multiple = *multiple;
    out.directory = *directory;
  }
  auto filters = read_filters(read, *options);
  if (!filters) return fail(filters.error());
  out.filters = std::move(*filters);
  auto default_path = read.option_text(*options, "defaultPath");
  if (!default_path) return fail(default_path.error());
  out.default_path = std::move(*default_path);
  auto title = read.option_text(*options, "title");
  if (!title) return fail(title.error());
  out.title = std::move(*title);
  return out;
}

// Here the text comes first and is required; the options object moves to the second place.
Result<MessageDialogOptions> read_message_dialog_options(const std::string& member, const Json& args) {
  const CallArgs read(member, args);
  auto text = read.text(0, "text");
  if (!text) return fail(text.error());
  auto options = read.options(1);
  if (!options) return fail(options.error());
  MessageDialogOptions out;
  out.text = std::move(*text);
  auto title = read.option_text(*options, "title");
  if (!title) return fail(title.error());
  out.title = std::move(*title);
  // Only dialog.message reads kind; for the other members a kind in the options is ignored and the
  // choice is about buttons.
  if (member == "dialog.message") {
    auto kind = read.option_text(*options, "kind");
    if (!kind) return fail(kind.error());
    // Without a kind, the default of MessageDialogOptions stays; a name outside the table, "Info"
    // included, is an error.
    if (*kind) {
      const auto* known = std::find_if(message_kinds.begin(), message_kinds.end(),
                                       [&](const auto& entry) { return entry.first == **kind; });
      if (known == message_kinds.end())
        return fail(
            read.error("kind option", "\"" + **kind + "\" is not \"info\", \"warning\" or \"error\""));
      out.kind = known->second;
    }
  } else {
    // Any member other than dialog.ask that reaches this branch gets ok and cancel.
    out.buttons = member == "dialog.ask" ? MessageButtons::yes_no : MessageButtons::ok_cancel;
  }
  return out;
}

// Makes a glob that matches either letter case: "png" becomes "*.[pP][nN][gG]" and "mp3" becomes
// "*.[mM][pP]3". Passing "*" gives "*" rather than "*.[*]", which would match only names ending in
// a literal star.
std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    // The cast is needed because isalpha, tolower and toupper are undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalpha(byte)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(byte));
      pattern += static_cast<char>(std::toupper(byte));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == '\\') {
      pattern += '[';  // the character itself, not a wildcard
      pattern += c;
      pattern += ']';
    } else {
      // Digits, inner dots and other bytes mean themselves in a glob: "tar.gz" keeps its dot.
      pattern += c;
    }
  }
  return pattern;
}

}  // namespace ulvetra::shell::functions
