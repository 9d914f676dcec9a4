// The members the engine-neutral part answers, through the same Reply a page's call gets, on a
// real temporary folder.
#include "shell/functions/host_functions.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstring>
#include <future>
#include <latch>
#include <memory>

#include "platform/errors.h"
#include "platform/path_text.h"
#include "platform/quote.h"
#include "shell/functions/file_system.h"
#include "support/temp_dir.h"

namespace ulvetra::shell::functions {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One settled answer: ok tells resolved from rejected, and value is the parsed JSON. The defaulted
// comparison lets a test match both in a single EXPECT_EQ.
struct Answer {
  bool ok = false;
  Json value;
  bool operator==(const Answer&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison shows the JSON rather
// than raw bytes.
void PrintTo(const Answer& answer, std::ostream* out) {
  *out << (answer.ok ? "resolved " : "rejected ") << answer.value.dump();
}

Answer resolved(Json value) { return {true, std::move(value)}; }
Answer rejected(const std::string& text) { return {false, Json(text)}; }

// Builds the expected text from the running system's own strerror, so the tests do not depend on
// its wording.
std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Gives each test its own host and temporary folder. start returns at once with a future, for
// tests that care about timing and order; call waits for the answer and suits the rest.
class HostFunctionsTest : public testing::Test {
 protected:
  HostFunctions host{
      Identity{.product_name = "ulvetra_essential", .version = "1.2.0", .identifier = "", .description = ""},
      FileUrls(std::string(64, 'a'))};
  test::TempDir dir;

  // Calls the member and hands back the future of its answer.
  std::future<Answer> start(const std::string& name, Json args) {
    // The promise is shared with the reply's callback because the answer may come from the file
    // worker after start has returned. A promise cannot be copied, but the pointer to it can,
    // along with the callback.
    auto answer = std::make_shared<std::promise<Answer>>();
    // The answer's text is dereferenced as parsed JSON, so a member must reply with valid JSON,
    // and only once: a second set_value would throw.
    Reply reply([answer](bool ok, std::string text) { answer->set_value({ok, *parse_json(text)}); });
    const PageMember* member = find_page_member(name);
    EXPECT_NE(member, nullptr) << name;
    // EXPECT_NE records the failure and goes on, so the pointer must be tested again before it is
    // used.
    if (member != nullptr) {
      EXPECT_TRUE(host.answer(*member, args, reply)) << name;
    }
    return answer->get_future();
  }

  Answer call(const std::string& name, Json args = Json::array()) {
    auto answer = start(name, std::move(args));
    // The limit turns an answer that does not come into a readable failure instead of a hung test
    // run.
    if (answer.wait_for(10s) != std::future_status::ready) return rejected("no answer within 10 s");
    return answer.get();
  }

  // Gives the path as UTF-8 text, ready to go into the JSON arguments.
  std::string at(std::string_view name) const { return path_to_utf8(dir / name); }
  // The path as the texts of the host quote it (backslashes doubled on Windows).
  std::string quoted(std::string_view name) const { return quoted_path(dir / name); }
};

TEST_F(HostFunctionsTest, ApplicationInformationDisabledAndDeniedMembersAnswerAtOnce) {
  EXPECT_EQ(call("app.name"), resolved("ulvetra_essential"));
  EXPECT_EQ(call("app.version"), resolved("1.2.0"));
  EXPECT_EQ(call("app.shellVersion"), resolved("1.0.0"));
  EXPECT_EQ(call("notification.permission"), resolved("denied"));
  EXPECT_EQ(call("notification.requestPermission"), resolved("denied"));
  for (const char* name : {"window.close", "window.setSize", "window.create", "app.hide", "process.run",
                           "process.startBundled", "notification.send"}) {
    // The arguments fit none of these members in particular, and the expected text speaks only of
    // the member: the refusal comes before they are judged.
    EXPECT_EQ(call(name, Json::array({1, "x"})),
              rejected(std::string(name) + " is not enabled in this host"));
  }
  // The engine's members are not answered here, and their reply is left to the engine.
  bool answered = false;
  Reply reply([&](bool, std::string) { answered = true; });
  // False means that the host leaves this member to its caller.
  EXPECT_FALSE(host.answer(*find_page_member("dialog.open"), Json::array(), reply));
  EXPECT_FALSE(host.answer(*find_page_member("window.state"), Json::array(), reply));
  EXPECT_FALSE(answered);
}

TEST_F(HostFunctionsTest, FileCallsWaitForTheirWorkerInCallOrderWhileOtherMembersAnswer) {
  // The latch holds the file worker inside its first job, so the calls started next have to queue.
  // Until count_down, use EXPECT rather than ASSERT: an early return would destroy the latch while
  // the worker still waits on it.
  std::latch release(1);
  host.post_file_job([&release] { release.wait(); });
  // The four answers are right only in call order: the folder is made, seen, removed, then
  // missing. If two calls were swapped, an exists would give the other value or deleteDir would
  // find nothing.
  auto made = start("fs.mkdir", Json::array({at("d")}));
  auto there = start("fs.exists", Json::array({at("d")}));
  auto removed = start("fs.deleteDir", Json::array({at("d")}));
  auto gone = start("fs.exists", Json::array({at("d")}));
  // The worker is busy: the file calls wait, the others do not.
  EXPECT_EQ(call("app.name"), resolved("ulvetra_essential"));
  EXPECT_EQ(made.wait_for(200ms), std::future_status::timeout);
  // This must come before the first get(), which would otherwise wait forever for a worker that is
  // still held.
  release.count_down();
  EXPECT_EQ(made.get(), resolved(nullptr));
  EXPECT_EQ(there.get(), resolved(true));
  EXPECT_EQ(removed.get(), resolved(nullptr));
  EXPECT_EQ(gone.get(), resolved(false));
}

TEST_F(HostFunctionsTest, AReadIsGrantedAUrlAndItsSizeOnlyForAFileThatOpens) {
  dir.write("data.bin", std::string(1000, 'x'));
  const Answer grant = call("fs.readFile", Json::array({at("data.bin")}));
  ASSERT_TRUE(grant.ok) << grant.value;
  EXPECT_EQ(grant.value.at("size"), 1000);
  // This is the opening that a rejected read has too, as with the absent file below; it ends where
  // the reason would follow.
  EXPECT_EQ(grant.value.at("failure"), "cannot read " + quoted("data.bin") + ": ");
  EXPECT_EQ(host.urls().path_of(grant.value.at("url").get<std::string>().substr(24)),
            fs::path(at("data.bin")));
  // The seal depends only on the capability and the path, so both members give the same URL for
  // one file.
  EXPECT_EQ(call("fs.fileUrl", Json::array({at("data.bin")})), resolved(grant.value.at("url")));

#ifndef _WIN32
  // A FIFO opens without waiting for a writer; its size is not known.
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  const Answer fifo = call("fs.readTextFile", Json::array({at("pipe")}));
  ASSERT_TRUE(fifo.ok) << fifo.value;
  // Null rather than 0, so that an unknown size cannot be taken for an empty file.
  EXPECT_TRUE(fifo.value.at("size").is_null());
  // It may never end: the page takes at most the limit, and one byte more fails with this text.
  EXPECT_EQ(fifo.value.at("limit"), special_file_read_limit);
  EXPECT_EQ(fifo.value.at("tooLarge"), "cannot read \"" + at("pipe") + "\": " + os_error(EFBIG));
  // A regular file has a known size, so its grant carries no limit.
  EXPECT_FALSE(grant.value.contains("limit"));
#endif

#ifdef _WIN32
  // The system's own texts: a missing file is ERROR_FILE_NOT_FOUND; a folder's code differs
  // between Windows and Wine, only the form is the host's.
  EXPECT_EQ(call("fs.readFile", Json::array({at("absent")})),
            rejected("cannot read " + quoted("absent") + ": " + system_error_text(ERROR_FILE_NOT_FOUND)));
  // An empty name joined to the folder gives the folder itself, with a trailing separator.
  const Answer folder = call("fs.readFile", Json::array({at("")}));
  ASSERT_FALSE(folder.ok);
  EXPECT_TRUE(folder.value.get<std::string>().starts_with("cannot read " + quoted("") + ": "))
      << folder.value;
  EXPECT_NE(folder.value.get<std::string>().find(" (os error "), std::string::npos) << folder.value;
#else
  EXPECT_EQ(call("fs.readFile", Json::array({at("absent")})),
            rejected("cannot read " + quoted("absent") + ": " + os_error(ENOENT)));
  // POSIX lets a folder be opened for reading, so a successful open alone would not lead to this
  // rejection.
  EXPECT_EQ(call("fs.readFile", Json::array({dir.path().string()})),
            rejected("cannot read " + quoted_path(dir.path()) + ": " + os_error(EISDIR)));
#endif
  // A write needs nothing of the file yet: its faults come with the bytes.
  const Answer write = call("fs.writeFile", Json::array({at("no/folder/x")}));
  ASSERT_TRUE(write.ok) << write.value;
  EXPECT_EQ(write.value.at("failure"), "cannot write " + quoted("no/folder/x") + ": ");
}

TEST_F(HostFunctionsTest, ArgumentsAreReadBeforeAnythingRuns) {
  struct Case {
    const char* name;
    Json args;
    const char* error;
  };
  // A null counts as a missing argument, not as one of the wrong type. Each message names the
  // argument or option at fault, and a number is no boolean: recursive given as 1 is rejected.
  const Case cases[] = {
      {"fs.readDir", Json::array(), "fs.readDir missing required argument path"},
      {"fs.readDir", Json::array({nullptr}), "fs.readDir missing required argument path"},
      {"fs.exists", Json::array({5}), "fs.exists's path: invalid type: integer `5`, expected a string"},
      {"fs.copyFile", Json::array({"a"}), "fs.copyFile missing required argument to"},
      {"fs.rename", Json::array({1, "b"}), "fs.rename's from: invalid type: integer `1`, expected a string"},
      {"fs.mkdir", Json::array({"x", 3}), "fs.mkdir's options: invalid type: integer `3`, expected a map"},
      {"fs.deleteDir", Json::array({"x", {{"recursive", 1}}}),
       "fs.deleteDir's recursive option: invalid type: integer `1`, expected a boolean"},
      {"fs.writeTextFile", Json::array({Json::array()}),
       "fs.writeTextFile's path: invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.name, c.args), rejected(c.error)) << c.name;
  EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(HostFunctionsTest, LinksAreRemovedNeverFollowedAndFoldersAreNotFiles) {
  dir.write("target/keep.txt", "keep");
  std::error_code no_links;
  // The error_code overload reports a failure instead of throwing, which lets the test skip where
  // links cannot be made.
  fs::create_directory_symlink(dir / "target", dir / "link", no_links);
#ifdef _WIN32
  // Wine has no symbolic links, and Windows grants them to administrators only.
  if (no_links) GTEST_SKIP() << "no symbolic link can be made here: " << no_links.message();
#endif
  ASSERT_FALSE(no_links) << no_links.message();
  const std::string link = at("link");
  // Even with recursive set, a link to a folder is not taken for a folder; following it would
  // delete keep.txt in the target.
  EXPECT_EQ(call("fs.deleteDir", Json::array({link, {{"recursive", true}}})),
            rejected("cannot remove the folder " + quoted("link") + ": " + os_error(ENOTDIR)));
  EXPECT_EQ(call("fs.deleteFile", Json::array({link})), resolved(nullptr));
  // symlink_status looks at the link itself. A plain exists on the path would follow it and could
  // not tell a removed link from a dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_EQ(test::read_all(dir / "target/keep.txt"), "keep");

  // A dangling link is listed as a link, and does not exist.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // Array comparison depends on order, so the listing must give "dangling" before "target".
  EXPECT_EQ(call("fs.readDir", Json::array({dir.path().string()})),
            resolved(Json::array(
                {{{"name", "dangling"}, {"isFile", false}, {"isDirectory", false}, {"isSymlink", true}},
                 {{"name", "target"}, {"isFile", false}, {"isDirectory", true}, {"isSymlink", false}}})));
  // Unlike readDir, exists follows the link, and its target is not there.
  EXPECT_EQ(call("fs.exists", Json::array({at("dangling")})), resolved(false));

  EXPECT_EQ(call("fs.copyFile", Json::array({at("target"), at("copy")})),
            rejected("cannot copy " + quoted("target") + " to " + quoted("copy") + ": " + os_error(EISDIR)));
}

TEST_F(HostFunctionsTest, CopiesAndRenamesReplaceTheirTarget) {
  dir.write("new.txt", "new");
  // The old content is longer on purpose: a copy that failed to cut the file would leave "new,
  // longer".
  dir.write("old.txt", "old, longer");
  EXPECT_EQ(call("fs.copyFile", Json::array({at("new.txt"), at("old.txt")})), resolved(nullptr));
  EXPECT_EQ(test::read_all(dir / "old.txt"), "new");
  dir.write("moved.txt", "moved");
  // The target new.txt already exists, so a rename that refuses to overwrite would fail here.
  EXPECT_EQ(call("fs.rename", Json::array({at("moved.txt"), at("new.txt")})), resolved(nullptr));
  EXPECT_EQ(test::read_all(dir / "new.txt"), "moved");
  EXPECT_FALSE(fs::exists(dir / "moved.txt"));
}

TEST_F(HostFunctionsTest, APathHoldingANulNamesNoFile) {
  // The NUL is added as a counted string, because a literal would end at it when converted to
  // std::string.
  const std::string nul = at("a") + std::string(1, '\0') + "b";
  // This is the file that a C interface would reach, as it reads the path only up to the NUL.
  dir.write("a", "must stay");
  std::string quoted_a = quoted("a");
  // Removes the closing quote so that the escaped NUL and the "b" can follow inside the quotes.
  quoted_a.pop_back();
  const std::string text = quoted_a + "\\0b\": path contains a NUL character";
  EXPECT_EQ(call("fs.deleteFile", Json::array({nul})), rejected("cannot remove " + text));
  EXPECT_EQ(call("fs.readFile", Json::array({nul})), rejected("cannot read " + text));
  EXPECT_EQ(call("fs.mkdir", Json::array({nul})), rejected("cannot create the folder " + text));
  // exists answers false here instead of rejecting as the others do: no file can have such a name.
  EXPECT_EQ(call("fs.exists", Json::array({nul})), resolved(false));
  EXPECT_EQ(test::read_all(dir / "a"), "must stay");
  // Called directly, without a page member in front, write_bytes has to refuse the path by itself.
  EXPECT_FALSE(write_bytes(nul, "x"));
  EXPECT_EQ(test::read_all(dir / "a"), "must stay");
}

}  // namespace
}  // namespace ulvetra::shell::functions
