#pragma once
// The page functions the engine-neutral part answers: the file-system group, application
// information, the disabled members and the notification permission. File-system calls run on a
// worker of their own, one at a time in call order, never on the UI thread nor on the command
// thread (which may wait on the server).
#include <functional>
#include <string>

#include "platform/json.h"
#include "platform/serial_queue.h"
#include "shell/functions/file_url.h"
#include "shell/functions/page_members.h"
#include "shell/shell.h"

namespace ulvetra::shell::functions {

// The version of the shell's page API, window.ulvetraHost: raised in its minor number when a
// member is added, in its major number when one changes in a way that breaks pages.
inline constexpr std::string_view shell_version = "1.0.0";

class HostFunctions {
 public:
  HostFunctions(const Identity& identity, FileUrls urls);

  // Answers a call of a member whose answer is host, disabled or denied; false, with the reply
  // untouched, for any other member.
  bool answer(const PageMember& member, const Json& args, const Reply& reply);

  const FileUrls& urls() const { return urls_; }
  // Runs the job on the file-system worker.
  void post_file_job(std::function<void()> job) { files_.post(std::move(job)); }

 private:
  void answer_file_call(const std::string& name, const Json& args, const Reply& reply);

  std::string app_name_;
  std::string app_version_;
  FileUrls urls_;
  SerialQueue files_;
};

}  // namespace ulvetra::shell::functions
