/*
 * Runs the text file commands against real files in a temporary folder and checks three things
 * together: the answer to the page, the lines logged to standard output, and what is on disk
 * afterwards. Paths are built per row from the temporary folder, so the first log line is put
 * together in the loop and the tables hold only what follows it. Output is captured around the
 * single call and stopped before the checks, so that test failure messages are not swallowed. A
 * separate test covers files that could block the caller for ever.
 */
#include <gtest/gtest.h>

#include "command_harness.h"
#include "platform/fifo_bound.h"
#include "support/capture.h"
#include "support/temp_dir.h"

namespace ulvetra::test {
namespace {

// The log field holds only the line after the first, since the first contains the temporary path.
struct ReadCase {
  std::string label;
  std::string file;  // relative to the temporary folder
  PageAnswer answer;
  std::string log;
};

TEST(FileCommands, ReadAnswersWithTheTextOrTheReadersError) {
  TempDir dir;
  dir.write("empty.txt", "");
  dir.write("accent.txt", "é\r\n");
  // The byte E9 opens a three-byte sequence in UTF-8 and nothing follows it here, so the text is
  // invalid although it would be a plain letter in Latin-1.
  dir.write("latin1.txt", "caf\xE9");
  std::filesystem::create_directory(dir / "folder");
  const std::string read_error = "Failed to read file: ";

  // Sizes in the log are bytes, not letters: the accent file has two for the letter and one each
  // for CR and LF, so 4. The NUL path is built with an explicit length of 15 (10 + 1 + 4), since a
  // string made from the bare literal would end at the NUL.
  const std::vector<ReadCase> cases = {
      {"empty file", "empty.txt", resolved(R"("")"), "  ✅ File read: 0 bytes\n"},
      {"two-byte letter, CRLF kept", "accent.txt", resolved("\"é\\r\\n\""), "  ✅ File read: 4 bytes\n"},
      {"invalid UTF-8", "latin1.txt", rejected(read_error + "stream did not contain valid UTF-8"),
       "  ❌ Error reading file: stream did not contain valid UTF-8\n"},
      {"a folder", "folder", rejected(read_error + "Is a directory (os error 21)"),
       "  ❌ Error reading file: Is a directory (os error 21)\n"},
      {"missing file", "none.txt", rejected(read_error + "No such file or directory (os error 2)"),
       "  ❌ Error reading file: No such file or directory (os error 2)\n"},
      // The system would read "accent.txt".
      {"path holding a NUL", std::string("accent.txt\0.bak", 15),
       rejected(read_error + "path contains a NUL character"),
       "  ❌ Error reading file: path contains a NUL character\n"},
  };
  CommandHarness harness;
  for (const auto& c : cases) {
    const std::string path = (dir / c.file).string();
    CapturedOutput output;
    auto answer = harness.call("read_text_file", {{"path", path}});
    output.stop();
    EXPECT_EQ(answer, c.answer) << c.label;
    EXPECT_EQ(output.out(), "[Command] read_text_file: " + path + "\n" + c.log) << c.label;
    EXPECT_EQ(output.err(), "") << c.label;
  }
}

// A FIFO with nobody at its other end, or a device that never ends, must not hold the command
// thread: every later command would wait behind it.
TEST(FileCommands, SpecialFilesAreAnsweredAtOnce) {
  TempDir dir;
  ASSERT_TRUE(make_fifo(dir / "fifo"));
  // The link leads to a device that never reports an end of file, so a reader that looked for the
  // end would go on without limit.
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  const std::string fifo = (dir / "fifo").string(), zero = (dir / "zero").string();
  CommandHarness harness;
  CapturedOutput output;
  auto run = run_bounded(dir.path(), [&] {
    return std::vector<PageAnswer>{harness.call("read_text_file", {{"path", fifo}}),
                                   harness.call("read_text_file", {{"path", zero}}),
                                   harness.call("write_text_file", {{"path", fifo}, {"content", "x"}})};
  });
  output.stop();
  EXPECT_FALSE(run.blocked) << "a command waited on the FIFO";
  // Asserted before the three results are indexed.
  ASSERT_EQ(run.result.size(), 3u);
  EXPECT_EQ(run.result[0], rejected("Failed to read file: Invalid argument (os error 22)"));
  EXPECT_EQ(run.result[1], rejected("Failed to read file: Invalid argument (os error 22)"));
  // Opening a FIFO for writing without blocking fails with error 6 while no reader has it open, so
  // the write error differs from the two read errors.
  EXPECT_EQ(run.result[2], rejected("Failed to write file: No such device or address (os error 6)"));
}

struct WriteCase {
  std::string label;
  std::string file;
  std::string content;
  // Written by hand instead of taken from the content, so the logged count is checked
  // independently: "é\r\nx\n" is 2 + 1 + 1 + 1 + 1 = 6.
  int bytes;
  PageAnswer answer;
  std::string log;  // the lines after the first
};

TEST(FileCommands, WriteStoresTheBytesUnchangedOrAnswersTheSystemError) {
  TempDir dir;
  // The old content is longer than the new one, so a write that failed to truncate would leave
  // bytes behind.
  dir.write("existing.txt", "a much longer previous content");
  std::filesystem::create_directory(dir / "folder");
  const std::string write_error = "Failed to write file: ";

  // The rows share one folder and their order matters. The empty write clears existing.txt first;
  // the last row then tries to write "x" through a NUL path, so if the system cut the path at the
  // NUL the file would no longer be empty at the end.
  const std::vector<WriteCase> cases = {
      {"new file, no BOM, CRLF and LF kept", "new.txt", "é\r\nx\n", 6, resolved("null"),
       "  ✅ File written successfully\n"},
      {"empty content empties a file", "existing.txt", "", 0, resolved("null"),
       "  ✅ File written successfully\n"},
      {"missing parent is not created", "missing/new.txt", "x", 1,
       rejected(write_error + "No such file or directory (os error 2)"),
       "  ❌ Error writing file: No such file or directory (os error 2)\n"},
      {"a folder", "folder", "x", 1, rejected(write_error + "Is a directory (os error 21)"),
       "  ❌ Error writing file: Is a directory (os error 21)\n"},
      // The system would write "victim", or truncate "existing.txt".
      {"path holding a NUL", std::string("victim\0.txt", 11), "x", 1,
       rejected(write_error + "path contains a NUL character"),
       "  ❌ Error writing file: path contains a NUL character\n"},
      {"path holding a NUL after an existing name", std::string("existing.txt\0", 13), "x", 1,
       rejected(write_error + "path contains a NUL character"),
       "  ❌ Error writing file: path contains a NUL character\n"},
  };
  CommandHarness harness;
  for (const auto& c : cases) {
    const std::string path = (dir / c.file).string();
    CapturedOutput output;
    auto answer = harness.call("write_text_file", {{"path", path}, {"content", c.content}});
    output.stop();
    EXPECT_EQ(answer, c.answer) << c.label;
    EXPECT_EQ(output.out(),
              "[Command] write_text_file: " + path + " (" + std::to_string(c.bytes) + " bytes)\n" + c.log)
        << c.label;
    // Content is read back only after success, as the rejected rows leave no file of their own to
    // compare.
    if (c.answer.ok) {
      EXPECT_EQ(read_all(path), c.content) << c.label;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_FALSE(std::filesystem::exists(dir / "victim"));
  EXPECT_EQ(read_all(dir / "existing.txt"), "");  // as the empty write left it
}

}  // namespace
}  // namespace ulvetra::test
