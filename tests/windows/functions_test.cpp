// The page functions' file-system group and local-file URLs on Windows, where a path given as a
// UTF-8 text must not pass through the ANSI code page: a non-ASCII name is the same file both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>

#include "platform/json.h"
#include "platform/path_text.h"
#include "shell/functions/host_functions.h"
#include "shell/functions/page_members.h"
#include "support/temp_dir.h"

namespace ulvetra::shell::functions {
namespace {

using namespace std::chrono_literals;

struct Answer {
  bool ok = false;
  Json value;
};

class WindowsPageFunctions : public testing::Test {
 protected:
  HostFunctions host{
      Identity{.product_name = "ulvetra_essential", .version = "1.2.0", .identifier = "", .description = ""},
      FileUrls(std::string(64, 'a'))};
  test::TempDir dir;

  Answer call(const std::string& name, Json args) {
    auto answer = std::make_shared<std::promise<Answer>>();
    Reply reply([answer](bool ok, std::string text) { answer->set_value({ok, *parse_json(text)}); });
    const PageMember* member = find_page_member(name);
    if (member == nullptr || !host.answer(*member, args, reply)) return {false, Json(name + " not answered")};
    auto future = answer->get_future();
    if (future.wait_for(10s) != std::future_status::ready) return {false, Json("no answer within 10 s")};
    return future.get();
  }
};

TEST_F(WindowsPageFunctions, NonAsciiPathsNameTheSameFileBothWays) {
  // Letters outside any one ANSI code page: Latin, Greek, CJK and an emoji (a surrogate pair).
  const std::string folder_name =
      "r\xC3\xA9sultats \xCE\xB1\xCE\xB2 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x97\xBA";
  const std::string file_name = "carte \xC3\xA9t\xC3\xA9.png";
  const auto folder = dir.path() / path_from_utf8(folder_name);
  std::filesystem::create_directories(folder);
  const auto file = folder / path_from_utf8(file_name);
  { std::ofstream(file, std::ios::binary) << "png"; }
  const std::string folder_text = path_to_utf8(folder);
  const std::string file_text = path_to_utf8(file);

  auto exists = call("fs.exists", Json::array({file_text}));
  EXPECT_TRUE(exists.ok && exists.value == Json(true)) << exists.value.dump();

  auto listed = call("fs.readDir", Json::array({folder_text}));
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  ASSERT_EQ(listed.value.size(), 1u) << listed.value.dump();
  EXPECT_EQ(listed.value[0]["name"], file_name);
  EXPECT_EQ(listed.value[0]["isFile"], true);

  auto url = call("fs.fileUrl", Json::array({file_text}));
  ASSERT_TRUE(url.ok) << url.value.dump();
  const std::string text = url.value.get<std::string>();
  const std::string origin = "ulvetra-file://localhost";
  ASSERT_TRUE(text.starts_with(origin)) << text;
  // The URL carries the UTF-8 bytes, escaped, and names the file again.
  EXPECT_NE(text.find("r%C3%A9sultats"), std::string::npos) << text;
  auto named = host.urls().path_of(text.substr(origin.size()));
  ASSERT_TRUE(named) << text;
  EXPECT_EQ(*named, file);
  EXPECT_TRUE(std::filesystem::exists(*named));

  const std::string copy_text = folder_text + "\\" + "copie \xE6\x97\xA5.png";
  auto copied = call("fs.copyFile", Json::array({file_text, copy_text}));
  EXPECT_TRUE(copied.ok) << copied.value.dump();
  EXPECT_TRUE(std::filesystem::exists(path_from_utf8(copy_text)));

  auto missing = call("fs.deleteFile", Json::array({folder_text + "\\absent \xC3\xA9.txt"}));
  ASSERT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("absent \xC3\xA9.txt"), std::string::npos)
      << "the failure names the path as given: " << missing.value.dump();
}

}  // namespace
}  // namespace ulvetra::shell::functions
