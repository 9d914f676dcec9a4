/*
 * Checks which links may be handed to the system. link_may_open accepts a link that starts with
 * one of the listed schemes, a word character and at least one more character; refused_link_text
 * gives the message for the rest, with the link and the pattern quoted.
 */
#include "shell/functions/link_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace ulvetra::shell::functions {
namespace {

TEST(LinkRule, OpensOnlyTheLinksTheRuleMatches) {
  struct Case {
    std::string link;
    bool opens;
  };
  // In "mailto:ab" the word part gives up its "b" so that the final .+ has something to match;
  // "mailto:a" has none to spare. A line break right after the first word character fails too, as
  // the dot does not match it.
  const Case cases[] = {
      {"https://example.org", true},
      {"http://example.org/path?q=1#frag", true},
      {"https://ex", true},  // one word character, then any one more
      {"mailto:lab@example.org", true},
      {"mailto:ab", true},
      {"tel:0123456789", true},
      {"https://example.org/$(touch pwned);`id`|x", true},  // the handler gets it as one argument
      {"https://e\xc3\xa9", true},
      {"https://", false},
      {"https://e", false},  // nothing after the one word character
      {"https://-x.org", false},
      {"https:/example.org", false},
      {"HTTPS://example.org", false},  // the rule is case-sensitive
      {" https://example.org", false},
      {"https://e\nxample.org", false},
      {"mailto:", false},
      {"mailto:a", false},
      {"tel:+33123", false},  // + is no word character
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
      {"ulvetra-file://localhost/x", false},
      {"smb://server/share", false},
      {"xhttps://example.org", false},
      {"x\nhttps://example.org", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(link_may_open(c.link), c.opens) << c.link;
}

TEST(LinkRule, AVeryLongLinkIsJudgedByItsStartWithoutExhaustingTheStack) {
  // 8 << 20 is 8,388,608 characters; a matcher that recurses once per character could run out of
  // stack on them.
  EXPECT_TRUE(link_may_open("https://example.org/" + std::string(size_t{8} << 20, 'a')));
  EXPECT_FALSE(link_may_open("gopher://example.org/" + std::string(size_t{8} << 20, 'a')));
}

TEST(LinkRule, TheRefusalNamesTheLinkAndTheRule) {
  EXPECT_EQ(refused_link_text("file:///etc/passwd"),
            "system.openLink refuses \"file:///etc/passwd\": only links matching "
            "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+ are opened");
}

}  // namespace
}  // namespace ulvetra::shell::functions
