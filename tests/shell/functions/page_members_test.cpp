// The member table against what the page object must and must not have.
#include "shell/functions/page_members.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ulvetra::shell::functions {
namespace {

std::set<std::string> names_answered(Answer answer) {
  std::set<std::string> names;
  for (const PageMember& member : page_members())
    if (member.answer == answer) names.insert(member.full_name());
  return names;
}

TEST(PageMembers, EveryMemberServerAuthorsRelyOnIsThereWithItsAnswer) {
  const std::set<std::string> host = {
      "fs.readFile", "fs.readTextFile", "fs.writeFile", "fs.writeTextFile", "fs.readDir",
      "fs.copyFile", "fs.mkdir",        "fs.deleteDir", "fs.deleteFile",    "fs.rename",
      "fs.exists",   "fs.fileUrl",      "app.name",     "app.version",      "app.shellVersion"};
  const std::set<std::string> engine = {"event.emit",      "dialog.open",  "dialog.save",
                                        "dialog.message",  "dialog.ask",   "dialog.confirm",
                                        "system.openLink", "window.state", "window.monitors"};
  EXPECT_EQ(names_answered(Answer::host), host);
  EXPECT_EQ(names_answered(Answer::engine), engine);
  EXPECT_EQ(names_answered(Answer::command), std::set<std::string>{"invoke"});
  EXPECT_EQ(names_answered(Answer::page), std::set<std::string>{"event.listen"});
  EXPECT_EQ(names_answered(Answer::denied),
            (std::set<std::string>{"notification.permission", "notification.requestPermission"}));

  const std::set<std::string> disabled = names_answered(Answer::disabled);
  for (const char* name : {"window.close",
                           "window.show",
                           "window.hide",
                           "window.minimize",
                           "window.maximize",
                           "window.setSize",
                           "window.setPosition",
                           "window.setTitle",
                           "window.setFullscreen",
                           "window.create",
                           "window.center",
                           "window.setMinSize",
                           "window.setMaxSize",
                           "window.setResizable",
                           "window.setDecorations",
                           "window.setAlwaysOnTop",
                           "window.setContentProtected",
                           "window.setIcon",
                           "window.setSkipTaskbar",
                           "window.setCursorIcon",
                           "window.startDragging",
                           "window.print",
                           "window.requestUserAttention",
                           "app.show",
                           "app.hide",
                           "process.run",
                           "process.startBundled"}) {
    EXPECT_TRUE(disabled.contains(name)) << name;
  }
  // Every window member but the two queries changes the window, so every one is disabled.
  for (const PageMember& member : page_members()) {
    if (member.group == "window" && member.name != "state" && member.name != "monitors") {
      EXPECT_EQ(member.answer, Answer::disabled) << member.full_name();
    }
  }
}

TEST(PageMembers, NamesAreUniqueAndNoOtherGroupExists) {
  std::set<std::string> names;
  const std::set<std::string_view> groups = {"",    "event",  "fs",      "dialog",      "system",
                                             "app", "window", "process", "notification"};
  for (const PageMember& member : page_members()) {
    EXPECT_TRUE(names.insert(member.full_name()).second) << member.full_name();
    EXPECT_TRUE(groups.contains(member.group)) << member.full_name();
    EXPECT_EQ(find_page_member(member.full_name()), &member);
  }
  for (const char* absent : {"clipboard.readText", "http.fetch", "globalShortcut.register", "path.homeDir",
                             "os.platform", "process.exit", "process.relaunch", "fs", "fs.", ".readFile",
                             "readFile", "FS.readFile", "fs.readfile"}) {
    EXPECT_EQ(find_page_member(absent), nullptr) << absent;
  }
}

TEST(PageMembers, TheRejectionsNameTheFunction) {
  EXPECT_EQ(not_enabled_text("window.close"), "window.close is not enabled in this host");
  EXPECT_EQ(unknown_member_text("fs.\"x"), "the host has no page function \"fs.\\\"x\"");
  // Nothing in them reads like a command's answer.
  EXPECT_EQ(unknown_member_text("fs.nope").find("command"), std::string::npos);
}

TEST(PageMembers, ThePageScriptTableListsEveryMemberInOrderWithItsShape) {
  const Json table = page_script_table();
  const Json& members = table.at("members");
  ASSERT_EQ(members.size(), page_members().size());
  const std::set<std::string> shapes = {"call",      "invoke",   "listen",     "emit",
                                        "readBytes", "readText", "writeBytes", "writeText"};
  for (size_t i = 0; i < members.size(); ++i) {
    const PageMember& member = page_members()[i];
    EXPECT_EQ(members[i].at("group"), member.group);
    EXPECT_EQ(members[i].at("name"), member.name);
    EXPECT_TRUE(shapes.contains(members[i].at("shape").get<std::string>())) << member.full_name();
  }
  EXPECT_EQ(find_page_member("fs.readFile")->shape, Shape::read_bytes);
  EXPECT_EQ(find_page_member("fs.writeTextFile")->shape, Shape::write_text);
  for (const char* key : {"notUtf8", "changed", "notBytes", "notText", "loneSurrogate"})
    EXPECT_TRUE(table.at("texts").at(key).is_string()) << key;
}

}  // namespace
}  // namespace ulvetra::shell::functions
