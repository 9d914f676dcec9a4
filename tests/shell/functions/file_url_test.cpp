/*
 * Checks the URLs that let a page load local files. url_of writes an origin, then a seal, then the
 * percent-encoded absolute path as a single segment; path_of takes what follows the origin and
 * gives the path back only if the seal fits it. The seal is an HMAC-SHA256 of the path keyed with
 * the capability, so a URL stands for one file and one capability. The tests go from round trips
 * to edited URLs, then to the seal, the fresh capability and the encoding by themselves.
 */
#include "shell/functions/file_url.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/path_text.h"

namespace ulvetra::shell::functions {
namespace {

// A fixed key makes the seals repeatable, so a test can compute the expected one with seal_of.
const std::string capability(64, 'c');

// Absolute paths of this system, as UTF-8; Windows has no invalid UTF-8 in names, and makes
// "." and ".." part of the absolute form.
std::vector<std::string> absolute_paths() {
#ifdef _WIN32
  // A pipe's and a long path's forms are whole as they are, as is a share's.
  return {"C:\\tmp\\a b\\r\xc3\xa9sultats\\carte 1.png",
          "C:\\tmp\\100%\\x#y?z&w",
          "C:\\",
          "C:\\tmp\\%2F.png",
          "\\\\.\\pipe\\ulvetra-x",
          "\\\\?\\C:\\tmp\\x",
          "\\\\server\\share\\x"};
#else
  // These hold what an encoder could spoil: spaces, URL delimiters, bytes that are not UTF-8, dot
  // segments that must survive, and a literal "%2F" that must not come back as a slash.
  return {"/tmp/a b/r\xc3\xa9sultats/carte 1.png",
          "/tmp/100%/x#y?z&w",
          "/tmp/a/../b/./c",
          "/",
          "/tmp/\xff\xfe",
          "/tmp/%2F.png"};
#endif
}

#ifdef _WIN32
// The encoded form starts with the slash that separates it from the seal; the path's own
// separators are escaped.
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
    const std::string prefix = "ulvetra-file://localhost/" + seal_of(capability, path) + "/";
    ASSERT_TRUE(url->starts_with(prefix)) << *url;
    const std::string encoded = url->substr(prefix.size());
    // One segment of unreserved characters and escapes: nothing a URL parser would rewrite.
    EXPECT_EQ(
        encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
        std::string::npos)
        << encoded;
    // path_of is given the URL without its origin but with the leading slash.
    auto named = urls.path_of("/" + seal_of(capability, path) + "/" + encoded);
    ASSERT_TRUE(named);
    EXPECT_EQ(path_to_utf8(*named), path);
  }
  // A relative path is made absolute against the current folder before it is sealed, so the URL
  // names that absolute path.
  auto relative = urls.url_of("notes/a.txt");
  ASSERT_TRUE(relative);
  EXPECT_EQ(urls.path_of(relative->substr(std::string("ulvetra-file://localhost").size())),
            std::filesystem::current_path() / "notes/a.txt");
}

// An engine that serves the files under an origin of its own gets URLs of that origin, with the
// same seal and path, which name the file again.
TEST(FileUrl, AnotherOriginKeepsTheSealAndThePath) {
  const std::string origin = "https://ulvetra-file.localhost";
  const FileUrls own(capability, origin), scheme(capability);
  EXPECT_EQ(own.origin(), origin);
  EXPECT_EQ(scheme.origin(), "ulvetra-file://localhost");
  for (const std::string& path : absolute_paths()) {
    SCOPED_TRACE(path);
    auto url = own.url_of(path_from_utf8(path));
    auto usual = scheme.url_of(path_from_utf8(path));
    ASSERT_TRUE(url && usual);
    ASSERT_TRUE(url->starts_with(origin + "/")) << *url;
    // Past the origin both URLs must be equal byte for byte, because the origin takes no part in
    // the seal.
    EXPECT_EQ(url->substr(origin.size()), usual->substr(std::string("ulvetra-file://localhost").size()));
    auto named = own.path_of(url->substr(origin.size()));
    ASSERT_TRUE(named);
    EXPECT_EQ(path_to_utf8(*named), path);
  }
  auto fresh = FileUrls::with_fresh_capability(origin);
  ASSERT_TRUE(fresh) << fresh.error();
  auto url = fresh->url_of(root_x);
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->starts_with(origin + "/")) << *url;
  EXPECT_TRUE(url->ends_with(root_x_encoded)) << *url;
}

// A URL made for one file, edited to name another, opens nothing: nor does one of another run,
// nor one of another form.
TEST(FileUrl, AUrlOpensOnlyTheFileItWasMadeForInThisRun) {
#ifdef _WIN32
  const std::string a = "C:\\tmp\\a", b = "C:\\tmp\\b", sep = "\\";
#else
  const std::string a = "/tmp/a", b = "/tmp/b", sep = "/";
#endif
  const auto enc = [](const std::string& text) { return percent_encode(text); };
  const FileUrls urls(capability);
  const std::string seal = seal_of(capability, a);
  const std::string other_run = seal_of(std::string(64, 'd'), a);
  // The unedited URL must open first; otherwise the refusals below could have some other cause.
  ASSERT_EQ(urls.path_of("/" + seal + "/" + enc(a)), path_from_utf8(a));
  std::string upper = a;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The edits cover another path under this seal, other spellings of the same path (a trailing
  // separator, "/./", "/../", upper case), and a seal that is foreign, cut short or lengthened.
  // The relative "tmp/a" and the path holding a NUL carry correct seals and are refused all the
  // same, so a matching seal is not enough. The rest break the form: a missing part, a bare slash
  // in the path, a bad escape, no leading slash.
  for (const std::string& url_path : std::vector<std::string>{
           "/" + seal + "/" + enc(b), "/" + seal + "/" + enc(a + sep),
           "/" + seal + "/" + enc(a.substr(0, a.size() - 1) + "." + sep + "a"),
           "/" + seal + "/" + enc(a + sep + ".." + sep + "a"), "/" + seal + "/" + enc(upper),
           "/" + other_run + "/" + enc(a), "/" + capability + "/" + enc(a),
           "/" + seal.substr(1) + "/" + enc(a), "/" + seal + "x/" + enc(a),
           "/" + seal_of(capability, "tmp/a") + "/tmp%2Fa", "/" + enc(a), "/" + seal, "/" + seal + "/",
           "/" + seal + "/%2Ftmp/a",
           "/" + seal_of(capability, a + std::string("\0b", 2)) + "/" + enc(a) + "%00b",
           "/" + seal + "/%2Ftmp%2G", "/" + seal + "/%2Ftmp%2", "", seal + "/" + enc(a)}) {
    EXPECT_FALSE(urls.path_of(url_path)) << url_path;
  }
}

// RFC 4231's cases 1, 2 and 6 (a key longer than the block).
TEST(FileUrl, TheSealIsHmacSha256) {
  EXPECT_EQ(seal_of(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(seal_of("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(seal_of(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(FileUrl, EveryRunDrawsAFreshCapability) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    auto urls = FileUrls::with_fresh_capability();
    ASSERT_TRUE(urls) << urls.error();
    auto url = urls->url_of(root_x);
    ASSERT_TRUE(url);
    const std::string seal = url->substr(25, 64);
    EXPECT_EQ(seal.find_first_not_of("0123456789abcdef"), std::string::npos) << seal;
    EXPECT_EQ(url->substr(25 + 64), root_x_encoded);
    // The path is the same in each round, so a repeated seal would mean a repeated capability;
    // insert reports that as false.
    EXPECT_TRUE(seen.insert(seal).second);
    EXPECT_EQ(urls->path_of(url->substr(24)), path_from_utf8(root_x));
  }
}

TEST(FileUrl, PercentEncodingKeepsOnlyTheUnreservedCharacters) {
  EXPECT_EQ(percent_encode("aZ0-._~ /%\xc3\xa9"), "aZ0-._~%20%2F%25%C3%A9");
  // Escapes may use either letter case, and a plus stays a plus rather than becoming a space as in
  // form data.
  EXPECT_EQ(percent_decode("%41%c3%A9+%20"), "A\xc3\xa9+ ");
  EXPECT_FALSE(percent_decode("%"));
  EXPECT_FALSE(percent_decode("%4"));
  EXPECT_FALSE(percent_decode("%zz"));
  // A NUL is refused both escaped and raw, since it would end the path early in a C interface.
  EXPECT_FALSE(percent_decode("a%00"));
  EXPECT_FALSE(percent_decode(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace ulvetra::shell::functions
