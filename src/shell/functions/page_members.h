#pragma once
// Every member of the page object window.ulvetraHost, in one table: the page script builds the
// object from it and the host answers from it, so the two cannot drift.
#include <span>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "shell/shell.h"

namespace ulvetra::shell::functions {

// Who answers a call of the member.
enum class Answer {
  command,   // the host's command handler (invoke)
  page,      // the page script alone (event.listen)
  host,      // the engine-neutral functions (files, application information)
  engine,    // the engine (event.emit, dialogs, window queries, the opener)
  disabled,  // rejected with not_enabled_text
  denied,    // resolved with "denied"
};

// How the page script makes the call: its name in the page script.
enum class Shape { call, invoke, listen, emit, read_bytes, read_text, write_bytes, write_text };

struct PageMember {
  std::string_view group;  // empty for the object's own members
  std::string_view name;
  Answer answer = Answer::disabled;
  Shape shape = Shape::call;

  std::string full_name() const;  // "fs.readFile", "invoke"
};

std::span<const PageMember> page_members();
// The member of this full name, or null.
const PageMember* find_page_member(std::string_view full_name);
// The member a page-function call of this name reaches, or null: invoke and event.listen are no
// host calls of their own (invoke is the command call).
const PageMember* find_host_call(std::string_view full_name);

// The one rejection of every disabled member.
std::string not_enabled_text(std::string_view full_name);
// A page-function call whose name is no member's.
std::string unknown_member_text(std::string_view full_name);

// What the page script is built from: {"members":[{group,name,shape}...],"texts":{...}}.
Json page_script_table();

// The page script as a window's pages get it: the source with the member table filled in and the
// events the window hands each of its pages from the start.
std::string page_script_for(std::string_view page_api_source, const std::vector<PageEvent>& initial_events);

}  // namespace ulvetra::shell::functions
