// The Windows platform layer against the system itself (Wine here): registry, errors, environment,
// time, random bytes, the host's own path and arguments, files, and who listens on a port.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>

#include "loopback_http.h"
#include "platform/app_dir.h"
#include "platform/env.h"
#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/random.h"
#include "platform/registry.h"
#include "platform/tcp_listeners.h"
#include "platform/time.h"
#include "platform/windows/long_path.h"
#include "support/scoped_env.h"
#include "windows_fixture.h"

namespace ulvetra {
namespace {

using registry::Key;
using registry::ValueType;

// The code at the end of a system error text: texts differ between Wine and Windows, codes do not.
int code_of(const std::string& text) {
  // The last mark is taken, so the same words inside the message would not mislead. The mark is 10
  // characters long, and stoi stops at the closing bracket: "(os error 2)" gives 2. Text without a
  // code gives -1.
  const auto at = text.rfind("(os error ");
  return at == std::string::npos ? -1 : std::stoi(text.substr(at + 10));
}

TEST(WindowsRegistry, ReadsTheStringTypesAndCountsOthersAsAbsent) {
  test::TestKey key;
  // The explicit length of 9 keeps the nulls inside: 3 + 1 for each word and 1 to end the list.
  // Without it the string would stop after "one".
  const std::wstring multi(L"one\0two\0\0", 9);
  const DWORD number = 7;
  // Here the length of 3 carries the terminator along, while "en" on the next line comes without
  // one. Both must read back as plain two-letter text.
  key.set_text(L"Sz", REG_SZ, std::wstring(L"fr\0", 3));
  key.set_text(L"Unterminated", REG_SZ, L"en");
  key.set_text(L"Expand", REG_EXPAND_SZ, std::wstring(L"%APPDATA%\\x\0", 12));
  key.set_text(L"Multi", REG_MULTI_SZ, multi);
  // A lone high surrogate has no UTF-8 form, so the expected text holds the three bytes of U+FFFD
  // in its place.
  key.set_text(L"Surrogate", REG_SZ, std::wstring(L"a\xD800z\0", 4));
  key.set_text(L"Accents", REG_SZ, L"\u00e9t\u00e9");
  key.set(L"Number", REG_DWORD, &number, sizeof number);
  auto opened = Key::open_current_user(key.path());
  ASSERT_TRUE(opened) << opened.error();

  struct Case {
    const char* name;
    ValueType type;
    // nullopt stands for a value that exists but is not text, such as the DWORD.
    std::optional<std::string> text;
  } cases[] = {
      {"Sz", ValueType::sz, "fr"},
      {"Unterminated", ValueType::sz, "en"},
      {"Expand", ValueType::expand_sz, "%APPDATA%\\x"},  // as stored, not expanded
      {"Multi", ValueType::multi_sz, "one\ntwo"},
      {"Surrogate", ValueType::sz, "a\xEF\xBF\xBDz"},
      {"Accents", ValueType::sz, "\xC3\xA9t\xC3\xA9"},
      {"Number", ValueType::dword, std::nullopt},
      {"sz", ValueType::sz, "fr"},  // names without letter case, as Windows compares them
  };
  for (const auto& c : cases) {
    auto value = opened->query(c.name);
    ASSERT_TRUE(value) << c.name << ": " << value.error();
    EXPECT_EQ(value->type, c.type) << c.name;
    // query reports a value of another type with that type, while read_string gives nullopt for
    // it. A caller of read_string therefore cannot tell a number from a missing value, as the last
    // check of this test shows.
    EXPECT_EQ(opened->read_string(c.name), c.text) << c.name;
  }
  EXPECT_EQ(opened->query("Number")->number, 7u);
  auto missing = opened->query("Missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(code_of(missing.error()), ERROR_FILE_NOT_FOUND) << missing.error();
  EXPECT_EQ(opened->read_string("Missing"), std::nullopt);
}

TEST(WindowsRegistry, CreateWritesRegSzWithItsTerminatorCountedAndReadOnlyKeysRefuse) {
  test::TestKey key;
  // Opening does not create the key: the path under the fresh test key is reported as not found
  // until create_current_user has made it.
  auto unopened = Key::open_current_user(key.path() + "\\nested");
  ASSERT_FALSE(unopened);
  EXPECT_EQ(code_of(unopened.error()), ERROR_FILE_NOT_FOUND) << unopened.error();

  auto created = Key::create_current_user(key.path() + "\\nested");
  ASSERT_TRUE(created) << created.error();
  ASSERT_TRUE(created->set_string("Language", "\xC3\xA9n"));
  ASSERT_TRUE(created->set_string("Empty", ""));
  created->close();
  EXPECT_FALSE(created->set_string("Language", "x")) << "a closed key answers nothing";

  test::TestKey* parent = &key;
  HKEY raw = nullptr;
  // The values are read with the raw API because the stored size is what counts here, and
  // read_string returns text without the terminator.
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, (parent->wide() + L"\\nested").c_str(), 0, KEY_READ, &raw),
            ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  wchar_t data[16] = {};
  // size goes in as the room in bytes and comes back as the bytes stored, so it has to be set
  // again before the second query. Left at 6 from the first one, it would describe a smaller
  // buffer than there is.
  size = sizeof data;
  ASSERT_EQ(::RegQueryValueExW(raw, L"Language", nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 3 * sizeof(wchar_t)) << "two code units and the terminator";
  EXPECT_EQ(std::wstring(data), L"\u00e9n");
  size = sizeof data;
  ASSERT_EQ(::RegQueryValueExW(raw, L"Empty", nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
            ERROR_SUCCESS);
  // An empty string is stored as its terminator alone, 2 bytes, and not as a value of no bytes.
  EXPECT_EQ(size, sizeof(wchar_t));
  ::RegCloseKey(raw);

  // A key from open_current_user can be read but not written, unlike the one from
  // create_current_user. The refused write must leave the old text in place.
  auto reader = Key::open_current_user(key.path() + "\\nested");
  ASSERT_TRUE(reader) << reader.error();
  auto refused = reader->set_string("Language", "de");
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), ERROR_ACCESS_DENIED) << refused.error();
  EXPECT_EQ(reader->read_string("Language"), "\xC3\xA9n");
}

TEST(WindowsSystem, ErrorTextEnvironmentTimeAndRandomBytes) {
  // ERROR_BAD_EXE_FORMAT and ERROR_EXE_MACHINE_TYPE_MISMATCH hold a "%1" insert.
  for (int code :
       {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT, ERROR_EXE_MACHINE_TYPE_MISMATCH}) {
    const std::string text = system_error_text(code);
    EXPECT_EQ(code_of(text), code) << text;
    EXPECT_GT(text.size(), std::string(" (os error ").size() + 3) << "a message comes first: " << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find('%'), std::string::npos) << "inserts are dropped: " << text;
    EXPECT_NE(text.front(), ' ') << text;
    // The second argument takes the place of the "%1" insert; for a text that has no insert it
    // must do no harm.
    const std::string filled = system_error_text(code, "C:\\srv\\x.exe");
    EXPECT_EQ(filled.find('%'), std::string::npos) << filled;
  }
  EXPECT_NE(system_error_text(ERROR_BAD_EXE_FORMAT, "C:\\srv\\x.exe").find("C:\\srv\\x.exe"),
            std::string::npos)
      << system_error_text(ERROR_BAD_EXE_FORMAT, "C:\\srv\\x.exe");
  ::SetLastError(ERROR_PATH_NOT_FOUND);
  // The last error belongs to the calling thread and other API calls may overwrite it, so nothing
  // may come between setting it and reading it.
  EXPECT_EQ(code_of(last_system_error_text()), ERROR_PATH_NOT_FOUND);

  {
    test::ScopedEnv env(
        {{"ULVETRA_TEST_VALUE", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"}, {"ULVETRA_TEST_UNSET", std::nullopt}});
    EXPECT_EQ(env_var("ULVETRA_TEST_VALUE"), "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(env_var("ULVETRA_TEST_UNSET"), std::nullopt);
    ::SetEnvironmentVariableW(L"ULVETRA_TEST_BROKEN", L"a\xDC00");
    EXPECT_EQ(env_var("ULVETRA_TEST_BROKEN"), std::nullopt) << "an unpaired surrogate is not valid Unicode";
    ::SetEnvironmentVariableW(L"ULVETRA_TEST_BROKEN", nullptr);
  }

  // The raw value: 100 ns intervals since 1601, here compared with the C library's clock.
  const auto unix_now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // The Unix count starts in 1970, so the 11644473600 seconds from 1601 are added first, and then
  // each second becomes ten million intervals of 100 ns.
  const uint64_t expected = (static_cast<uint64_t>(unix_now.count()) + 11644473600ULL) * 10'000'000ULL;
  const uint64_t stamp = system_time_100ns();
  // Both stamps are unsigned, so the smaller is taken from the larger; the other way round would
  // wrap to a huge number. The 50,000,000 intervals allowed are 5 seconds.
  EXPECT_LT(stamp > expected ? stamp - expected : expected - stamp, 50'000'000ULL) << stamp;

  // Both arrays start as zeros. A fill that reported success without writing would leave them
  // equal and all zero, which the two checks below catch. Two true random fills of 64 bytes do not
  // match in practice.
  std::array<std::byte, 64> first{}, second{};
  ASSERT_TRUE(fill_secure_random(first));
  ASSERT_TRUE(fill_secure_random(second));
  EXPECT_NE(std::memcmp(first.data(), second.data(), first.size()), 0);
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](std::byte b) { return b != std::byte{0}; }));
}

TEST(WindowsSystem, TheHostsOwnPathAndArguments) {
  auto path = executable_path();
  ASSERT_TRUE(path);
  // This holds only while the test program is built under this name, so renaming the build target
  // means changing it here too.
  EXPECT_EQ(path->filename(), "test_windows_platform.exe");
  EXPECT_EQ(application_directory(), path->parent_path());
  EXPECT_TRUE(own_arguments());

  using Words = std::vector<std::string>;
  // The program's name is dropped and the rest is split by the Windows quoting rules. Three
  // backslashes before a quote give one backslash and a literal quote, so the third line starts
  // with a\"b. Two before a closing quote give one backslash and end the word, so it finishes with
  // c\. An empty pair of quotes is still an argument.
  const std::vector<std::pair<std::wstring, Words>> cases = {
      {L"host.exe", {}},
      {L"\"C:\\Program Files\\host.exe\" --a \"b c\" \"\"", {"--a", "b c", ""}},
      {L"host a\\\\\\\"b \"c\\\\\"", {"a\\\"b", "c\\"}},
      {L"host \u00e9t\u00e9", {"\xC3\xA9t\xC3\xA9"}},
  };
  // The "?" makes a failed split differ from the empty list that the first line expects.
  for (const auto& [line, words] : cases)
    EXPECT_EQ(arguments_from_command_line(line).value_or(Words{"?"}), words);
}

// A write or copy over a file puts a new file in its place (ReplaceFileW, which keeps its
// attributes on Windows; Wine does not copy them): a reader that holds the old one open keeps
// it, and nothing is left beside it.
TEST(WindowsFiles, WritesAndCopiesReplaceTheFile) {
  test::TempDir dir;
  const auto file = dir / "mesures.csv";
  ASSERT_TRUE(write_file(file, "old content"));
  // The reader must share deletion as well as reading and writing, or Windows would refuse to
  // replace the file while this handle is open.
  HANDLE reader =
      ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  auto written = write_file(file, "new");
  EXPECT_TRUE(written) << written.error();
  char buffer[64] = {};
  DWORD got = 0;
  EXPECT_TRUE(::ReadFile(reader, buffer, sizeof buffer, &got, nullptr));
  ::CloseHandle(reader);
  // The handle was opened before the write and still belongs to the old file, while opening the
  // path again gives the new one.
  EXPECT_EQ(std::string(buffer, got), "old content");
  EXPECT_EQ(read_text_file(file).value_or("?"), "new");

  const auto source = dir / "source.csv";
  ASSERT_TRUE(write_file(source, "copied"));
  auto copied = copy_file_over(source, file);
  EXPECT_TRUE(copied) << copied.error();
  EXPECT_EQ(read_text_file(file).value_or("?"), "copied");
  // Here the target does not exist yet, so there is nothing to replace and the copy has to create
  // it.
  auto fresh = copy_file_over(source, dir / "fresh.csv");
  EXPECT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(read_text_file(dir / "fresh.csv").value_or("?"), "copied");
  // A folder is no source for a copy, and write_file does not create a missing parent folder. Both
  // must fail without leaving anything, which the count below also covers.
  EXPECT_FALSE(copy_file_over(dir.path(), dir / "folder.csv"));
  EXPECT_FALSE(write_file(dir / "missing" / "f", "x"));
  // The three entries are mesures.csv, source.csv and fresh.csv. A temporary file, or a folder.csv
  // from the failed copy, would make it four.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3)
      << "no temporary file is left";
}

TEST(WindowsFiles, AtomicReplaceReadLimitsAndStreams) {
  test::TempDir dir;
  const auto file = dir / "\xC3\xA9t\xC3\xA9.json";
  ASSERT_TRUE(write_file_atomic(file, "old"));
  // The first call creates the file and this one replaces it, so both ways through the atomic
  // write are used.
  ASSERT_TRUE(write_file_atomic(file, "new content"));
  EXPECT_EQ(read_text_file(file).value_or("?"), "new content");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "no temporary file is left";
  EXPECT_TRUE(path_exists(file));
  EXPECT_TRUE(path_exists(dir.path()));
  EXPECT_FALSE(path_exists(dir / "missing"));

  auto folder = read_text_file(dir.path(), settings_file_limits);
  ASSERT_FALSE(folder);
  EXPECT_EQ(code_of(folder.error()), 336) << folder.error();
  // The file holds 11 bytes, well over the limit of 3. The read must fail rather than return the
  // first 3 bytes.
  auto large = read_text_file(file, {.regular_only = true, .max_bytes = 3});
  ASSERT_FALSE(large);
  EXPECT_EQ(code_of(large.error()), ERROR_FILE_TOO_LARGE) << large.error();
  // The byte FF occurs nowhere in valid UTF-8. This failure comes from checking the content and
  // not from the system, so its text is compared whole and has no code to read.
  ASSERT_TRUE(write_file(dir / "bad.txt", "\xFF"));
  EXPECT_EQ(read_text_file(dir / "bad.txt").error(), "stream did not contain valid UTF-8");
  auto nested = make_directories(dir / "a" / "b" / "c");
  EXPECT_TRUE(nested) << nested.error();
  // A file stands where the parent folder would have to be, so the folder cannot be made.
  auto blocked = make_directories(file / "sub");
  EXPECT_FALSE(blocked);

  // The buffer is smaller than the 11 bytes of the file, so the content arrives in at least three
  // pieces. The callback has to append each one, since the next read may use the same buffer.
  std::array<std::byte, 4> buffer{};
  std::string streamed;
  auto read = stream_file(file, buffer, [&](std::span<const std::byte> piece) {
    streamed.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  });
  EXPECT_TRUE(read);
  EXPECT_EQ(streamed, "new content");
  auto missing = stream_file(dir / "missing", buffer, [](auto) {});
  ASSERT_FALSE(missing);
  // The stage tells the failures apart: a missing file fails when it is opened, whereas a folder,
  // tried next, gets past the open and fails at the first read.
  EXPECT_EQ(missing.error().stage, FileStreamError::Stage::open);
  EXPECT_EQ(code_of(missing.error().text), ERROR_FILE_NOT_FOUND);
  auto directory = stream_file(dir.path(), buffer, [](auto) {});
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().stage, FileStreamError::Stage::read);
}

TEST(WindowsFiles, PathsOfMaxPathAndMoreWorkAsShortOnes) {
  test::TempDir dir;
  // Folders of 60 characters: past CreateDirectoryW's 248, then past MAX_PATH for the files.
  std::filesystem::path deep = dir.path();
  // Each pass adds a folder named with the next letter, until the whole path has at least 320 code
  // units. MAX_PATH is 260, so the path is too long whatever the length of the temporary folder.
  for (int i = 0; deep.native().size() < 320; ++i) deep /= std::string(58, 'a' + i) + "\xC3\xA9";
  ASSERT_GT(deep.native().size(), size_t{MAX_PATH});
  auto made = make_directories(deep);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(path_exists(deep));
  const auto file = deep / "config.json";
  struct Case {
    const char* name;
    Status (*write)(const std::filesystem::path&, std::string_view);
  } cases[] = {{"write_file", write_file},
               {"write_file_atomic", write_file_atomic},
               {"write_settings_file", write_settings_file}};
  // All three functions write to the same file, so the first creates it and the next two replace
  // it at a long path. Each writes its own name, which shows up a read of old content. The last
  // one leaves "write_settings_file", the text the checks after the loop expect, so the order of
  // the table matters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = c.write(file, c.name);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_text_file(file, settings_file_limits).value_or("?"), c.name);
    auto probed = probe_readable_file(file);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->size, std::string_view(c.name).size());
  }
  // The same long path with "." and ".." in it, and with forward slashes, names the same file.
  const auto winding = deep / ".." / deep.filename() / "." / "config.json";
  EXPECT_EQ(read_text_file(winding).value_or("?"), "write_settings_file");
  std::wstring slashed = file.native();
  std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
  EXPECT_EQ(read_text_file(std::filesystem::path(slashed)).value_or("?"), "write_settings_file");
  EXPECT_FALSE(path_exists(deep / "missing"));
  // The forms the file functions are given.
  const std::wstring long_name(300, L'n');
  // The name of 300 characters is over MAX_PATH by itself, so every form but the first needs the
  // prefix. The short path stays as it is. A share loses its two leading backslashes and gains
  // UNC, so \\server\share becomes \\?\UNC\server\share. A path that already has the prefix must
  // not get a second one.
  const struct {
    std::wstring given;
    std::wstring expected;
  } forms[] = {
      {L"C:\\short\\config.json", L"C:\\short\\config.json"},
      {L"C:\\a\\..\\" + long_name, L"\\\\?\\C:\\" + long_name},
      {L"C:/x/./" + long_name, L"\\\\?\\C:\\x\\" + long_name},
      {L"\\\\server\\share\\" + long_name, L"\\\\?\\UNC\\server\\share\\" + long_name},
      {L"\\\\?\\C:\\" + long_name, L"\\\\?\\C:\\" + long_name},
  };
  for (const auto& form : forms)
    EXPECT_EQ(windows::extended_path(form.given), form.expected) << path_to_utf8(form.given).substr(0, 20);

  // The temporary files of the replaces are gone too.
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  // The prefix is joined by hand here, so deep has to be absolute and written with backslashes
  // only.
  HANDLE search = ::FindFirstFileW((L"\\\\?\\" + deep.native() + L"\\*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do {
    // The search also returns the folder itself and its parent, which are no files left behind.
    if (std::wstring_view(found.cFileName) != L"." && std::wstring_view(found.cFileName) != L"..")
      names.emplace_back(found.cFileName);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  EXPECT_EQ(names, std::vector<std::wstring>{L"config.json"});
}

TEST(WindowsListeners, TheTcpTableNamesTheOwnerOfEachLoopbackListener) {
  // The test opens sockets of its own, so Winsock has to be started before the first of them.
  WSADATA data{};
  ::WSAStartup(MAKEWORD(2, 2), &data);
  struct Listener {
    int family;
    const char* address;
  } kinds[] = {{AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}};
  for (const auto& kind : kinds) {
    SOCKET listener = ::socket(kind.family, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listener, INVALID_SOCKET);
    // Large enough for either family and filled with zeros, so the port is 0 and the system picks
    // a free one. getsockname then writes the chosen port back into it.
    sockaddr_storage bound{};
    int length = kind.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    bound.ss_family = static_cast<ADDRESS_FAMILY>(kind.family);
    ::inet_pton(kind.family, kind.address,
                kind.family == AF_INET
                    ? static_cast<void*>(&reinterpret_cast<sockaddr_in*>(&bound)->sin_addr)
                    : static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(&bound)->sin6_addr));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&bound), length), 0) << kind.address;
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    const uint16_t port = ntohs(kind.family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                       : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);

    auto found = listening_sockets(port);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1u) << kind.address;
    const auto& socket = found->front();
    EXPECT_EQ(socket.address, *parse_ip_address(kind.address));
    EXPECT_EQ(socket.port, port);
    const int self = static_cast<int>(::GetCurrentProcessId());
    // Neither id is this process, so the listener's owner is not among the candidates.
    const std::vector<int> others{self + 4, self + 8};
    // No match is an empty list and not an error; the -1 makes an error fail the comparison
    // instead of passing for an empty list.
    EXPECT_EQ(listener_owner_pids(socket, others).value_or(std::vector<int>{-1}), std::vector<int>{});
    if (test::under_wine()) {
      // Wine 8's table names no owner: every listener then counts as another program's.
      EXPECT_EQ(socket.owner_pid, 0) << kind.address;
      EXPECT_EQ(listener_owner_pids(socket).value_or(std::vector<int>{-1}), std::vector<int>{});
    } else {
      EXPECT_EQ(socket.owner_pid, self) << kind.address;
      EXPECT_EQ(listener_owner_pids(socket, std::vector<int>{self}).value_or(std::vector<int>{}),
                std::vector<int>{self});
    }
    ::closesocket(listener);
    // The fallback holds one entry, so a failed lookup counts as 1 and cannot pass for a closed
    // port.
    EXPECT_EQ(listening_sockets(port).value_or(std::vector<ListeningSocket>{{}}).size(), 0u) << "closed";
  }
}

TEST(WindowsListeners, AReservedPortRefusesConnectionsAndOtherBinders) {
  auto loopback = *parse_ip_address("127.0.0.1");
  // Port 0 lets the system choose, and port() then gives the number actually held, which the
  // second attempt asks for by name.
  auto held = reserve_tcp_port(loopback, 0);
  ASSERT_TRUE(held) << held.error().text;
  ASSERT_GT(held->port(), 0);
  auto again = reserve_tcp_port(loopback, held->port());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ReservationFailure::in_use) << again.error().text;
  // The port is held but takes no connections, so the client must report a failure to connect and
  // not a status or an empty reply.
  auto reply = http::send({.method = "GET", .url = "http://127.0.0.1:" + std::to_string(held->port()) + "/"});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, http::ErrorKind::connect) << reply.error().text;
}

TEST(WindowsHttp, TheClientTalksToALoopbackServer) {
  // The callback runs on the server's thread. The body is the same for both targets, so only the
  // status separates the two replies.
  test::LoopbackHttpServer server([](const test::HttpRequest& request) {
    return test::HttpAnswer{request.target == "/missing" ? 404 : 200, R"({"ok":true})"};
  });
  auto reply = http::send({.method = "POST",
                           .url = server.url("/api/x"),
                           .headers = {{"X-Ulvetra-Token", "t"}},
                           .body = "{}",
                           .timeouts = {}});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, R"({"ok":true})");
  // A 404 comes back from send as an error of kind status, not as a reply, and its text is made of
  // the URL and the code.
  auto refused = http::send({.method = "GET", .url = server.url("/missing")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::ErrorKind::status);
  EXPECT_EQ(refused.error().text, server.url("/missing") + ": status code 404");
  // The server stores a request before it answers, so both are here once the two sends have
  // returned, in the order they were made.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[0].header("X-Ulvetra-Token"), "t");
}

}  // namespace
}  // namespace ulvetra
