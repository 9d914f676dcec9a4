#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/fs.h"
#include "support/temp_dir.h"

namespace ulvetra {
namespace {

namespace fs = std::filesystem;

// Outcomes as text, so a failed check prints what happened.
std::string outcome(const Status& status) { return status ? "ok" : "error: " + status.error(); }
std::string outcome(const Result<std::string>& result) {
  return result ? "ok: " + *result : "error: " + result.error();
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadTextFile, GivesTextOrTheReason) {
  test::TempDir dir;
  dir.write("ok.txt", "caf\xC3\xA9\n");
  dir.write("latin1.txt", "caf\xE9");
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"ok.txt", "ok: caf\xC3\xA9\n"},
      {"latin1.txt", "error: stream did not contain valid UTF-8"},
      {"missing.txt", "error: No such file or directory (os error 2)"},
      {"folder", "error: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_text_file(dir / c.name)), c.expected) << c.name;
  EXPECT_EQ(outcome(read_file_bytes(dir / "latin1.txt")), "ok: caf\xE9");
}

TEST(WriteFileAtomic, ReplacesByRenameAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  auto target = dir.write("config.json", "old content");
  // A reader that opened the old file keeps seeing it whole: the file was replaced, not rewritten.
  int reader = ::open(target.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(outcome(write_file_atomic(target, "new")), "ok");
  char buffer[64] = {};
  ssize_t n = ::pread(reader, buffer, sizeof buffer, 0);
  ::close(reader);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "old content");
  EXPECT_EQ(test::read_all(target), "new");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(WriteFileAtomic, FailsWithoutLeavingDebris) {
  test::TempDir dir;
  fs::create_directory(dir / "taken");
  dir.write("taken/inside", "x");
  EXPECT_EQ(outcome(write_file_atomic(dir / "missing" / "config.json", "x")),
            "error: No such file or directory (os error 2)");
  EXPECT_EQ(outcome(write_file_atomic(dir / "taken", "x")), "error: Is a directory (os error 21)");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"taken"});
}

TEST(WriteFile, TruncatesAndWrites) {
  test::TempDir dir;
  auto target = dir.write("f", "a much longer old content");
  ASSERT_EQ(outcome(write_file(target, "short")), "ok");
  EXPECT_EQ(test::read_all(target), "short");
  EXPECT_EQ(outcome(write_file(dir / "no" / "f", "x")), "error: No such file or directory (os error 2)");
}

TEST(PathExists, CountsAnyEntryFollowingLinks) {
  test::TempDir dir;
  dir.write("file", "");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_TRUE(path_exists(dir / "file"));
  EXPECT_TRUE(path_exists(dir / "folder"));
  EXPECT_FALSE(path_exists(dir / "dangling"));
  EXPECT_FALSE(path_exists(dir / "missing"));
}

TEST(CreateDirectories, MakesParentsAndReportsABlockingFile) {
  test::TempDir dir;
  dir.write("file", "");
  EXPECT_EQ(outcome(ulvetra::make_directories(dir / "a" / "b" / "c")), "ok");
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  EXPECT_EQ(outcome(ulvetra::make_directories(dir / "a" / "b")), "ok");
  EXPECT_EQ(outcome(ulvetra::make_directories(dir / "file" / "sub")),
            "error: Not a directory (os error 20)");
}

}  // namespace
}  // namespace ulvetra
