#include "shell/functions/file_url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/path_text.h"

namespace ulvetra::shell::functions {
namespace {

const std::string capability(64, 'c');

// Absolute paths of this system, as UTF-8; Windows has no invalid UTF-8 in names, and makes
// "." and ".." part of the absolute form.
std::vector<std::string> absolute_paths() {
#ifdef _WIN32
  return {"C:\\tmp\\a b\\r\xc3\xa9sultats\\carte 1.png", "C:\\tmp\\100%\\x#y?z&w", "C:\\",
          "C:\\tmp\\%2F.png"};
#else
  return {"/tmp/a b/r\xc3\xa9sultats/carte 1.png",
          "/tmp/100%/x#y?z&w",
          "/tmp/a/../b/./c",
          "/",
          "/tmp/\xff\xfe",
          "/tmp/%2F.png"};
#endif
}

#ifdef _WIN32
constexpr const char* root_x = "C:\\x";
constexpr const char* root_x_encoded = "/C%3A%5Cx";
#else
constexpr const char* root_x = "/x";
constexpr const char* root_x_encoded = "/%2Fx";
#endif

TEST(FileUrl, APathMakesAUrlThatNamesItAgainAndNothingElse) {
  const FileUrls urls(capability);
  for (const std::string& path : absolute_paths()) {
    SCOPED_TRACE(path);
    auto url = urls.url_of(path_from_utf8(path));
    ASSERT_TRUE(url) << url.error();
    const std::string prefix = "ulvetra-file://localhost/" + capability + "/";
    ASSERT_TRUE(url->starts_with(prefix)) << *url;
    const std::string encoded = url->substr(prefix.size());
    // One segment of unreserved characters and escapes: nothing a URL parser would rewrite.
    EXPECT_EQ(
        encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
        std::string::npos)
        << encoded;
    auto named = urls.path_of("/" + capability + "/" + encoded);
    ASSERT_TRUE(named);
    EXPECT_EQ(path_to_utf8(*named), path);
  }
  auto relative = urls.url_of("notes/a.txt");
  ASSERT_TRUE(relative);
  EXPECT_EQ(urls.path_of(relative->substr(std::string("ulvetra-file://localhost").size())),
            std::filesystem::current_path() / "notes/a.txt");
}

TEST(FileUrl, AUrlPathWithoutThisRunsCapabilityOrOfAnotherFormNamesNothing) {
  const FileUrls urls(capability);
  const std::string wrong(64, 'd');
  for (const std::string& url_path : std::vector<std::string>{
           "/" + wrong + "/%2Ftmp%2Fa", "/" + capability.substr(1) + "/%2Ftmp%2Fa",
           "/" + capability + "x/%2Ftmp%2Fa", std::string("/%2Ftmp%2Fa"), "/" + capability,
           "/" + capability + "/", "/" + capability + "/tmp%2Fa", "/" + capability + "/%2Ftmp/a",
           "/" + capability + "/%2Ftmp%2Fa%00b", "/" + capability + "/%2Ftmp%2G",
           "/" + capability + "/%2Ftmp%2", "", capability + "/%2Ftmp"}) {
    EXPECT_FALSE(urls.path_of(url_path)) << url_path;
  }
}

TEST(FileUrl, EveryRunDrawsAFreshCapability) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    auto urls = FileUrls::with_fresh_capability();
    ASSERT_TRUE(urls) << urls.error();
    auto url = urls->url_of(root_x);
    ASSERT_TRUE(url);
    const std::string cap = url->substr(25, 64);
    EXPECT_EQ(cap.find_first_not_of("0123456789abcdef"), std::string::npos) << cap;
    EXPECT_EQ(url->substr(25 + 64), root_x_encoded);
    EXPECT_TRUE(seen.insert(cap).second);
  }
}

TEST(FileUrl, PercentEncodingKeepsOnlyTheUnreservedCharacters) {
  EXPECT_EQ(percent_encode("aZ0-._~ /%\xc3\xa9"), "aZ0-._~%20%2F%25%C3%A9");
  EXPECT_EQ(percent_decode("%41%c3%A9+%20"), "A\xc3\xa9+ ");
  EXPECT_FALSE(percent_decode("%"));
  EXPECT_FALSE(percent_decode("%4"));
  EXPECT_FALSE(percent_decode("%zz"));
  EXPECT_FALSE(percent_decode("a%00"));
  EXPECT_FALSE(percent_decode(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace ulvetra::shell::functions
