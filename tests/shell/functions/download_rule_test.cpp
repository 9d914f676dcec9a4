/*
 * Tests the two decisions made about a download: the file name it gets and whether the user is
 * asked about it at all. download_file_name reduces a suggested name to one plain name of at most
 * 255 bytes, with "download" when nothing usable is left. decide_download weighs the page's state
 * and origin against the download's URL.
 */
#include "shell/functions/download_rule.h"

#include <gtest/gtest.h>

namespace ulvetra::shell::functions {
namespace {

TEST(DownloadFileName, KeepsOnlyAPlainNameInTheChosenFolder) {
  struct Case {
    std::string suggested;
    std::string name;
  };
  // Only what follows the last slash or backslash counts, so "folder/" leaves nothing and becomes
  // "download". Leading dots go, so no hidden file is made, as do trailing dots and spaces. Each
  // forbidden character becomes one underscore: the seven after "what" give seven.
  const Case cases[] = {
      {"thesis-final.docx", "thesis-final.docx"},
      {"rapport é 2026.csv", "rapport é 2026.csv"},
      {".bashrc", "bashrc"},
      {"...profile", "profile"},
      {"../../.ssh/authorized_keys", "authorized_keys"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\ana\\report.csv", "report.csv"},
      {"a\nb\tc\x7f.txt", "a_b_c_.txt"},
      {"what?<>:\"|*.txt", "what_______.txt"},
      {"name. . ", "name"},
      {"", "download"},
      {"..", "download"},
      {"folder/", "download"},
      {"  . ", "download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(download_file_name(c.suggested), c.name);
  }
}

TEST(DownloadFileName, CutsALongNameKeepingItsExtensionAndWholeCharacters) {
  std::string stem;
  for (int i = 0; i < 200; ++i) stem += "é";  // 400 bytes
  const std::string name = download_file_name(stem + ".csv");
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(name.ends_with("é.csv")) << name;
  // The extension takes 4 of the 255 bytes, which leaves 251; 125 two-byte characters fill 250,
  // and 250 + 4 = 254.
  EXPECT_EQ(name.size(), 254u);  // 125 whole é (251 bytes would split one), then the extension
  const std::string no_extension(300, 'a');
  EXPECT_EQ(download_file_name(no_extension), std::string(255, 'a'));
}

TEST(DownloadDecision, OnlyTheAdmittedTopPageOwnDownloadsReachTheUser) {
  struct Case {
    DownloadSource source;
    DownloadDecision decision;
  };
  const std::string origin = "http://localhost:8001";
  const Case cases[] = {
      {{true, true, origin, "http://localhost:8001/export.csv"}, DownloadDecision::ask_user},
      {{true, true, origin, "blob:http://localhost:8001/1f2e"}, DownloadDecision::ask_user},
      {{true, true, origin, "data:text/csv,1,2"}, DownloadDecision::ask_user},
      {{true, true, origin, "https://example.org/file.zip"}, DownloadDecision::ask_user},
      {{false, true, origin, "http://localhost:8001/export.csv"}, DownloadDecision::refuse},
      {{true, false, origin, "http://localhost:8001/export.csv"}, DownloadDecision::refuse},
      {{true, true, origin, "blob:http://example.org/1f2e"}, DownloadDecision::refuse},
      {{true, true, origin, "blob:http://localhost:80012/1f2e"}, DownloadDecision::refuse},
      {{true, true, "", "blob:null/1f2e"}, DownloadDecision::refuse},
  };
  for (const Case& c : cases) {
    // The flags join the trace because the same export.csv URL stands in three rows.
    SCOPED_TRACE(c.source.uri + (c.source.page_admitted ? " admitted" : "") +
                 (c.source.top_frame ? " top" : ""));
    EXPECT_EQ(decide_download(c.source), c.decision);
  }
}

}  // namespace
}  // namespace ulvetra::shell::functions
