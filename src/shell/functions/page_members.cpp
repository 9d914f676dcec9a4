/*
 * Finds page functions by their full name in a constant table, and turns the same table into JSON
 * for the page script. find_host_call narrows find_page_member to the names a page-function call
 * can reach, and page_script_for writes the table and a window's initial events into the script
 * source by replacing two markers. The table is fixed at compile time, so lookups need no lock.
 */
#include "shell/functions/page_members.h"

#include <algorithm>
#include <array>

namespace ulvetra::shell::functions {

namespace {

using enum Answer;
using enum Shape;

// Grouped as the page object is; every window operation that changes a window is disabled, and
// nothing of the clipboard, network, shortcut, path or exit groups exists.
constexpr std::array members = std::to_array<PageMember>({
    {"", "invoke", command, invoke},

    {"event", "listen", page, listen},
    {"event", "emit", engine, emit},

    {"fs", "readFile", host, read_bytes},
    {"fs", "readTextFile", host, read_text},
    {"fs", "writeFile", host, write_bytes},
    {"fs", "writeTextFile", host, write_text},
    {"fs", "readDir", host, call},
    {"fs", "copyFile", host, call},
    {"fs", "mkdir", host, call},
    {"fs", "deleteDir", host, call},
    {"fs", "deleteFile", host, call},
    {"fs", "rename", host, call},
    {"fs", "exists", host, call},
    {"fs", "fileUrl", host, call},

    {"dialog", "open", engine, call},
    {"dialog", "save", engine, call},
    {"dialog", "message", engine, call},
    {"dialog", "ask", engine, call},
    {"dialog", "confirm", engine, call},

    {"system", "openLink", engine, call},

    {"app", "name", host, call},
    {"app", "version", host, call},
    {"app", "shellVersion", host, call},
    {"app", "show", disabled, call},
    {"app", "hide", disabled, call},

    {"window", "state", engine, call},
    {"window", "monitors", engine, call},
    {"window", "show", disabled, call},
    {"window", "hide", disabled, call},
    {"window", "close", disabled, call},
    {"window", "minimize", disabled, call},
    {"window", "unminimize", disabled, call},
    {"window", "maximize", disabled, call},
    {"window", "unmaximize", disabled, call},
    {"window", "toggleMaximize", disabled, call},
    {"window", "center", disabled, call},
    {"window", "setPosition", disabled, call},
    {"window", "setSize", disabled, call},
    {"window", "setMinSize", disabled, call},
    {"window", "setMaxSize", disabled, call},
    {"window", "setTitle", disabled, call},
    {"window", "setResizable", disabled, call},
    {"window", "setMaximizable", disabled, call},
    {"window", "setMinimizable", disabled, call},
    {"window", "setClosable", disabled, call},
    {"window", "setDecorations", disabled, call},
    {"window", "setAlwaysOnTop", disabled, call},
    {"window", "setContentProtected", disabled, call},
    {"window", "setFullscreen", disabled, call},
    {"window", "setFocus", disabled, call},
    {"window", "setIcon", disabled, call},
    {"window", "setSkipTaskbar", disabled, call},
    {"window", "setCursorIcon", disabled, call},
    {"window", "setCursorVisible", disabled, call},
    {"window", "setCursorPosition", disabled, call},
    {"window", "setCursorGrab", disabled, call},
    {"window", "startDragging", disabled, call},
    {"window", "print", disabled, call},
    {"window", "requestUserAttention", disabled, call},
    {"window", "create", disabled, call},

    {"process", "run", disabled, call},
    {"process", "startBundled", disabled, call},

    {"notification", "permission", denied, call},
    {"notification", "requestPermission", denied, call},
    {"notification", "send", disabled, call},
});

// These strings go to the page script as each member's shape, so a change here must be matched
// there. The return after the switch serves only a value outside the enum.
constexpr std::string_view shape_name(Shape shape) {
  switch (shape) {
    case call:
      return "call";
    case invoke:
      return "invoke";
    case listen:
      return "listen";
    case emit:
      return "emit";
    case read_bytes:
      return "readBytes";
    case read_text:
      return "readText";
    case write_bytes:
      return "writeBytes";
    case write_text:
      return "writeText";
  }
  return "call";
}

}  // namespace

std::string PageMember::full_name() const {
  // Without this case the top-level member would be called ".invoke" and a lookup of "invoke"
  // would miss it.
  if (group.empty()) return std::string(name);
  return std::string(group) + "." + std::string(name);
}

std::span<const PageMember> page_members() { return members; }

const PageMember* find_page_member(std::string_view full_name) {
  // Compares whole names, case included, building each member's name as it goes. The result points
  // into the table, so it stays valid for the program's life and is not to be freed.
  const auto* found = std::find_if(members.begin(), members.end(),
                                   [&](const PageMember& member) { return member.full_name() == full_name; });
  return found == members.end() ? nullptr : found;
}

std::string not_enabled_text(std::string_view full_name) {
  return std::string(full_name) + " is not enabled in this host";
}

std::string unknown_member_text(std::string_view full_name) {
  // The name comes from the caller, so it is quoted as JSON: a"b appears as "a\"b", and a line
  // break in it cannot split the message.
  return "the host has no page function " + to_compact_json(Json(std::string(full_name)));
}

Json page_script_table() {
  Json list = Json::array();
  for (const PageMember& member : members) {
    // Disabled and denied members are listed like the others, and their answer is not passed on:
    // the page learns how to make a call, while the host decides what comes back.
    list.push_back({{"group", member.group}, {"name", member.name}, {"shape", shape_name(member.shape)}});
  }
  return {{"members", std::move(list)},
          {"texts",
           {{"notUtf8", "stream did not contain valid UTF-8"},
            {"changed", "the file changed while it was read"},
            {"notBytes", "must be a Uint8Array, an ArrayBuffer or an array of byte values (0 to 255)"},
            {"notText", "must be a string"},
            {"loneSurrogate", "holds a lone surrogate, which is not Unicode text"}}}};
}

// A null result covers both an unknown name and one that is no host call, such as "event.listen".
// Disabled and denied members are returned, so the caller must still look at answer: "window.show"
// gives a member whose answer is disabled.
const PageMember* find_host_call(std::string_view full_name) {
  const PageMember* member = find_page_member(full_name);
  if (member == nullptr || member->answer == Answer::command || member->answer == Answer::page)
    return nullptr;
  return member;
}

std::string page_script_for(std::string_view page_api_source, const std::vector<PageEvent>& initial_events) {
  std::string script(page_api_source);
  constexpr std::string_view table_marker = "__ULVETRA_PAGE_TABLE__";
  // Only the first marker is replaced, and a source without one passes through unchanged. The
  // table goes in before the events, so a payload that contains this marker's text is left alone.
  if (const size_t at = script.find(table_marker); at != std::string::npos)
    script.replace(at, table_marker.size(), to_compact_json(page_script_table()));
  // The events marker can stay in the script: to JavaScript it is a comment followed by an empty
  // array.
  if (initial_events.empty()) return script;
  Json events = Json::array();
  for (const PageEvent& e : initial_events) {
    // A payload that does not parse is passed on as a string of its raw text. The payload "fr"
    // with its quotes parses to the string fr, and a bare fr, which is not JSON, ends up as the
    // same string.
    auto payload = parse_json(e.payload);
    events.push_back({{"event", e.event}, {"payload", payload ? *payload : Json(e.payload)}});
  }
  constexpr std::string_view events_marker = "/*__ULVETRA_INITIAL_EVENTS__*/[]";
  if (const size_t at = script.find(events_marker); at != std::string::npos)
    script.replace(at, events_marker.size(), to_compact_json(events));
  return script;
}

}  // namespace ulvetra::shell::functions
