#include "backend/security_token.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace ulvetra::backend {
namespace {

TEST(SecurityToken, FortyThreeCharactersOfTheUrlSafeAlphabetDifferentEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto token = generate_security_token();
    ASSERT_TRUE(token) << token.error();
    ASSERT_EQ(token->size(), 43U);
    EXPECT_EQ(token->find_first_not_of(security_token_alphabet), std::string::npos) << *token;
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 50U);
}

// Every character position draws from all 64 characters about equally: a slip in the bit
// extraction would leave characters out or favour some.
TEST(SecurityToken, CharactersAreSpreadOverTheWholeAlphabet) {
  std::map<char, int> counts;
  constexpr int tokens = 3000;
  for (int i = 0; i < tokens; ++i) {
    auto token = generate_security_token();
    ASSERT_TRUE(token);
    for (char c : *token) ++counts[c];
  }
  const double expected = tokens * 43.0 / 64.0;  // about 2016 per character
  ASSERT_EQ(counts.size(), 64U);
  for (auto [c, n] : counts) {
    EXPECT_GT(n, expected * 0.85) << c;
    EXPECT_LT(n, expected * 1.15) << c;
  }
}

}  // namespace
}  // namespace ulvetra::backend
