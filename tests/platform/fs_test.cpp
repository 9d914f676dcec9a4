/*
 * Runs the file functions on real files, links, devices and FIFOs and compares both what they
 * return and what they leave on disk. Results go through outcome(), which turns a success with its
 * bytes or a failure with its system message into one string, and entries() then shows whether a
 * call left anything behind. Two tests make their FIFO calls through run_bounded, so a reader that
 * waits fails the test instead of hanging it. The replacement tests run the same steps for each
 * Replacer, and the one that needs a process-wide file-size limit does its writing in a forked
 * child.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <functional>

#include "platform/fifo_bound.h"
#include "platform/fs.h"
#include "support/forked_call.h"
#include "support/temp_dir.h"

namespace ulvetra {
namespace {

namespace fs = std::filesystem;

// Outcomes as text, so a failed check prints what happened.
std::string outcome(const Status& status) { return status ? "ok" : "error: " + status.error(); }
std::string outcome(const Result<std::string>& result) {
  return result ? "ok: " + *result : "error: " + result.error();
}

// Sorted, since directory_iterator promises no order. It looks at one level only, and a folder
// that cannot be opened throws and fails the test rather than passing for an empty one.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadTextFile, GivesTextOrTheReason) {
  test::TempDir dir;
  dir.write("ok.txt", "caf\xC3\xA9\n");
  // 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, which here is cut off after
  // its first byte.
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

TEST(ReadTextFile, SettingsLimitsRefuseWhatIsNoSmallRegularFile) {
  test::TempDir dir;
  const size_t max = settings_file_limits.max_bytes;
  dir.write("ok.json", "{}");
  // The limit is inclusive: a file of max bytes is read whole, and one byte more gives error 27.
  dir.write("largest.json", std::string(max, ' '));
  dir.write("too_large.json", std::string(max + 1, ' '));
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "ok.json", dir / "link_to_file");
  // Links are followed and their target is judged. /dev/zero never ends and /dev/null reads as
  // empty, so without a check of the file type the first would be read up to the limit and the
  // second would pass for an empty settings file.
  fs::create_symlink("/dev/zero", dir / "link_to_zero");
  fs::create_symlink("/dev/null", dir / "link_to_null");
  ASSERT_TRUE(test::make_fifo(dir / "fifo"));
  struct Case {
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"ok.json", "ok: {}"},
      {"link_to_file", "ok: {}"},
      {"largest.json", "ok: " + std::string(max, ' ')},
      {"too_large.json", "error: File too large (os error 27)"},
      {"folder", "error: Is a directory (os error 21)"},
      {"link_to_zero", "error: Invalid argument (os error 22)"},
      {"link_to_null", "error: Invalid argument (os error 22)"},
      {"fifo", "error: Invalid argument (os error 22)"},
      {"missing", "error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // The lambda may hold c and dir by reference because run_bounded returns only once the read
    // has ended. It searches dir.path() for FIFOs to release, so the one under test has to lie
    // below that folder.
    auto run = test::run_bounded(dir.path(),
                                 [&] { return outcome(read_text_file(dir / c.name, settings_file_limits)); });
    EXPECT_FALSE(run.blocked) << c.name;
    EXPECT_EQ(run.result, c.expected) << c.name;
  }
}

TEST(ReadFileBytes, SizeLimitBindsStreamsWithoutAnEnd) {
  auto zero = read_file_bytes("/dev/zero", {.max_bytes = 100000});
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error(), "File too large (os error 27)");
  // Files of the kernel report no size and are read to their end.
  auto cmdline = read_file_bytes("/proc/self/cmdline", {.max_bytes = 1 << 20});
  ASSERT_TRUE(cmdline.has_value()) << cmdline.error();
  EXPECT_FALSE(cmdline->empty());
}

// A large regular file is read straight into its buffer: every byte in its place, to its end.
TEST(ReadFileBytes, ALargeFileComesWhole) {
  test::TempDir dir;
  std::string large((5u << 20) + 12345, '\0');
  // i * 31 alone repeats after 256 bytes; adding i >> 12 moves the pattern on by one in each
  // 4096-byte block, so a block read twice or put in its neighbour's place is noticed. Byte 0 is
  // 0, while byte 4096 is (126976 + 1) & 255 = 1.
  for (size_t i = 0; i < large.size(); i++) large[i] = static_cast<char>((i * 31 + (i >> 12)) & 255);
  dir.write("large.bin", large);
  auto read = read_file_bytes(dir / "large.bin", {.regular_only = true});
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_TRUE(*read == large) << "read " << read->size() << " bytes of " << large.size();
  // A file over the limit is refused before it is read.
  auto refused = read_file_bytes(dir / "large.bin", {.regular_only = true, .max_bytes = 5u << 20});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "File too large (os error 27)");
}

// Any read or write, not only the settings', opens a FIFO without waiting for its other end: a
// read of one nobody writes to sees its end at once, a write to one nobody reads fails at once.
TEST(FileFunctions, NeverWaitForTheOtherEndOfAFifo) {
  test::TempDir dir;
  ASSERT_TRUE(test::make_fifo(dir / "fifo"));
  auto run = test::run_bounded(dir.path(), [&] {
    return std::pair(outcome(read_file_bytes(dir / "fifo")), outcome(write_file(dir / "fifo", "x")));
  });
  EXPECT_FALSE(run.blocked);
  EXPECT_EQ(run.result.first, "ok: ");
  EXPECT_EQ(run.result.second, "error: No such device or address (os error 6)");
}

TEST(FileFunctions, RefuseAPathHoldingANulAndTouchNothing) {
  test::TempDir dir;
  dir.write("file", "content");
  // The system would take "victim" and "file" for these names.
  const fs::path victim = dir / std::string_view("victim\0.txt", 11);
  // The length is given because a plain literal would end at the NUL: 4 letters, the NUL and 4
  // more characters make 9, as 6 + 1 + 4 make the 11 above.
  const fs::path existing = dir / std::string_view("file\0.txt", 9);
  const std::string refused = "error: path contains a NUL character";
  struct Case {
    const char* name;
    std::function<std::string()> call;
  };
  const Case cases[] = {
      {"read_file_bytes", [&] { return outcome(read_file_bytes(existing)); }},
      {"read_text_file", [&] { return outcome(read_text_file(existing, settings_file_limits)); }},
      {"write_file", [&] { return outcome(write_file(victim, "x")); }},
      {"write_file over a file", [&] { return outcome(write_file(existing, "x")); }},
      {"write_file_atomic", [&] { return outcome(write_file_atomic(victim, "x")); }},
      {"make_directories", [&] { return outcome(ulvetra::make_directories(victim / "sub")); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), refused) << c.name;
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"file"}) << c.name;
    EXPECT_EQ(test::read_all(dir / "file"), "content") << c.name;
  }
  EXPECT_FALSE(path_exists(existing));
  EXPECT_TRUE(path_exists(dir / "file"));
}

TEST(WriteFileAtomic, ReplacesByRenameAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  auto target = dir.write("config.json", "old content");
  // A reader that opened the old file keeps seeing it whole: the file was replaced, not rewritten.
  int reader = ::open(target.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(outcome(write_file_atomic(target, "new")), "ok");
  char buffer[64] = {};
  // The open descriptor still leads to the old file after the rename has given its name to
  // another. Writing in place would make this read give "new".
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

// The two ways a file's content is replaced: the bytes written, or copied from a source that
// holds them.
struct Replacer {
  const char* name;
  // Each way ignores the argument it has no use for. The caller has to pass a source that already
  // holds bytes, or the two ways would not be given the same content.
  Status (*replace)(const fs::path& source, const fs::path& target, const std::string& bytes);
};

const Replacer replacers[] = {
    {"write_file", [](const fs::path&, const fs::path& target,
                      const std::string& bytes) { return write_file(target, bytes); }},
    {"copy_file_over", [](const fs::path& source, const fs::path& target,
                          const std::string&) { return copy_file_over(source, target); }},
};

TEST(ReplaceFile, RenamesANewFileOverTheOldKeepingItsBitsAndItsLinks) {
  for (const Replacer& r : replacers) {
    SCOPED_TRACE(r.name);
    test::TempDir dir;
    auto target = dir.write("data/mesures.csv", "old content");
    // Puts the source in the root of dir, away from data and elsewhere, so that the listings of
    // those two folders show only what the replacement itself left.
    auto replace = [&](const fs::path& path, const std::string& bytes) {
      const auto source = dir.write("source", bytes);
      auto done = r.replace(source, path, bytes);
      fs::remove(source);
      return done;
    };
    // 0640 is neither the 0644 a new file gets under the usual umask of 022 nor the 0600 of
    // mkstemp, so finding it again shows that the old file's bits were carried over.
    fs::permissions(target, fs::perms(0640));
    fs::create_symlink("data/mesures.csv", dir / "link");
    fs::create_directory(dir / "elsewhere");
    // Two links deep, each relative to its own folder: elsewhere/link-to-link leads to link, and
    // that to data/mesures.csv. The new file has to land in data, where the last target is, with
    // both links left alone.
    fs::create_symlink("../link", dir / "elsewhere" / "link-to-link");
    // A reader that opened the old file keeps seeing it whole: replaced, not rewritten.
    int reader = ::open(target.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(outcome(replace(dir / "elsewhere" / "link-to-link", "new")), "ok");
    char buffer[64] = {};
    const ssize_t n = ::pread(reader, buffer, sizeof buffer, 0);
    ::close(reader);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "old content");
    EXPECT_EQ(test::read_all(target), "new");
    EXPECT_EQ(static_cast<unsigned>(fs::status(target).permissions()), 0640u);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_TRUE(fs::is_symlink(dir / "elsewhere" / "link-to-link"));
    EXPECT_EQ(fs::read_symlink(dir / "link"), "data/mesures.csv");
    EXPECT_EQ(entries(dir / "data"), std::vector<std::string>{"mesures.csv"});
    EXPECT_EQ(entries(dir / "elsewhere"), std::vector<std::string>{"link-to-link"});
    // A name as long as the system allows is replaced as well.
    const std::string longest(255, 'l');
    // 255 bytes is the usual NAME_MAX, so a temporary name made by adding to the target's name
    // would fail as too long.
    dir.write("data/" + longest, "old");
    ASSERT_EQ(outcome(replace(dir / "data" / longest, "new")), "ok");
    EXPECT_EQ(test::read_all(dir / "data" / longest), "new");
    fs::remove(dir / "data" / longest);
    // A file that was not there is created; a dangling link gets its target created.
    ASSERT_EQ(outcome(replace(dir / "data" / "new.csv", "fresh")), "ok");
    EXPECT_EQ(test::read_all(dir / "data" / "new.csv"), "fresh");
    fs::create_symlink("data/target.csv", dir / "dangling");
    ASSERT_EQ(outcome(replace(dir / "dangling", "through")), "ok");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(test::read_all(dir / "data" / "target.csv"), "through");
    // A device is written in place, not replaced by a file.
    ASSERT_EQ(outcome(replace("/dev/null", "x")), "ok");
    // With root rights a rename would succeed and leave an ordinary file in place of the device
    // for the whole system.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(outcome(replace(dir / "missing" / "f", "x")), "error: No such file or directory (os error 2)");
    EXPECT_EQ(outcome(replace(dir / "data", "x")), "error: Is a directory (os error 21)");
  }
}

// A write that cannot finish (here: past the process's file-size limit, as a full disk would
// stop it) leaves the old file as it was and no new file beside it.
TEST(ReplaceFile, AFailureKeepsTheOldBytesAndLeavesNothingNew) {
  for (const Replacer& r : replacers) {
    SCOPED_TRACE(r.name);
    test::TempDir dir;
    const std::string old_content(3000, 'o');
    auto target = dir.write("data/old.bin", old_content);
    const std::string big(10000, 'n');
    // The copy's source is written before the limit applies.
    const auto source = dir.write("source", big);
    // The child keeps the limit to itself; lowered in this process, it would bind the later tests
    // too, and a hard limit cannot be raised again without privilege. SIGXFSZ is ignored because
    // its default action ends the process, while an ignored one makes write fail with EFBIG, error
    // 27. What the child does to the files is seen by the checks that follow it.
    const std::string result = test::run_forked([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit { 4096, 4096 };
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
      // The old file has 3000 bytes, under the limit of 4096, and the new content 10000, so a
      // write starts well and breaks off midway. One call has a file to replace, the other has
      // none.
      return outcome(r.replace(source, target, big)) + " / " +
             outcome(r.replace(source, dir / "data" / "new.bin", big));
    });
    EXPECT_EQ(result, "error: File too large (os error 27) / error: File too large (os error 27)");
    EXPECT_EQ(test::read_all(target), old_content);
    EXPECT_EQ(entries(dir / "data"), std::vector<std::string>{"old.bin"});
  }
}

// A new copy gets the source's rwx bits whatever the umask, but not its set-user-ID bit.
TEST(CopyFileOver, ANewCopyGetsTheSourcesBitsAndOnlyRegularFilesAreCopied) {
  test::TempDir dir;
  auto source = dir.write("source", "bytes");
  // 04754 is the set-user-ID bit with rwxr-xr--. Creating a file under the umask of 0077 leaves at
  // most 0700 of that, so the expected 0754 needs the bits to be set explicitly.
  fs::permissions(source, fs::perms(04754));
  // The umask belongs to the whole process, so it is put back before the first ASSERT can leave
  // the test.
  const mode_t mask = ::umask(0077);
  const auto copied = copy_file_over(source, dir / "copy");
  ::umask(mask);
  ASSERT_EQ(outcome(copied), "ok");
  EXPECT_EQ(test::read_all(dir / "copy"), "bytes");
  EXPECT_EQ(static_cast<unsigned>(fs::status(dir / "copy").permissions()), 0754u);
  ASSERT_TRUE(test::make_fifo(dir / "fifo"));
  EXPECT_EQ(outcome(copy_file_over(dir / "fifo", dir / "from-fifo")),
            "error: Invalid argument (os error 22)");
  EXPECT_EQ(outcome(copy_file_over("/dev/zero", dir / "from-zero")), "error: Invalid argument (os error 22)");
  EXPECT_EQ(outcome(copy_file_over(dir.path(), dir / "from-folder")), "error: Is a directory (os error 21)");
  // The target exists here: a source that cannot be opened must not cost it its bytes, as the next
  // check shows.
  EXPECT_EQ(outcome(copy_file_over(dir / "absent", dir / "copy")),
            "error: No such file or directory (os error 2)");
  EXPECT_EQ(test::read_all(dir / "copy"), "bytes");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"copy", "fifo", "source"}));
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
  // Folders that exist already are no error, so the call can be repeated.
  EXPECT_EQ(outcome(ulvetra::make_directories(dir / "a" / "b")), "ok");
  EXPECT_EQ(outcome(ulvetra::make_directories(dir / "file" / "sub")), "error: Not a directory (os error 20)");
}

}  // namespace
}  // namespace ulvetra
