#include <gtest/gtest.h>

#include "platform/json.h"

namespace ulvetra {
namespace {

struct ParseCase {
  const char* name;
  std::string text;
  const char* error;  // nullptr: parses
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseJson : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseJson, AcceptsOneValueOrReportsWhereItFailed) {
  const auto& c = GetParam();
  auto parsed = parse_json(c.text);
  if (c.error == nullptr) {
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
  } else {
    ASSERT_FALSE(parsed.has_value()) << parsed->dump();
    EXPECT_EQ(parsed.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseJson,
    testing::Values(
        ParseCase{"surrounding_whitespace", " \n\t{\"a\": [1, {\"b\": null}]} \r\n", nullptr},
        ParseCase{"scalar", "\"x\"", nullptr},
        ParseCase{"same_key_in_sibling_objects", R"([{"a": 1}, {"a": 2}])", nullptr},
        ParseCase{"duplicate_member", "{\"a\": 1,\n  \"a\": 2}", "duplicate field `a` at line 2 column 5"},
        ParseCase{"nested_duplicate", R"({"x": [{"b": 1, "b": 2}]})",
                  "duplicate field `b` at line 1 column 19"},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        ParseCase{"trailing_text", "{\"a\": 1}\n x",
                  "syntax error while parsing value - invalid literal; last read: '1}<U+000A> x'; "
                  "expected end of input at line 2 column 2"},
        ParseCase{"two_values", "1 2",
                  "syntax error while parsing value - unexpected number literal; expected end of input "
                  "at line 1 column 3"},
        ParseCase{"empty", "",
                  "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
                  "literal at line 1 column 0"},
        ParseCase{"unterminated", "{\n\"a\": [1,\n2",
                  "syntax error while parsing array - unexpected end of input; expected ']' at line 3 "
                  "column 1"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(ParseJson, KeepsMembersInDocumentOrder) {
  auto parsed = parse_json(R"({"zeta": 1, "alpha": {"m": 2, "b": 3}, "mid": 4})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(to_compact_json(*parsed), R"({"zeta":1,"alpha":{"m":2,"b":3},"mid":4})");
}

TEST(JsonTypeError, NamesWhatWasFound) {
  struct Case {
    Json value;
    const char* text;
  };
  const Case cases[] = {
      {Json(nullptr), "invalid type: null, expected a string"},
      {Json(5), "invalid type: integer `5`, expected a string"},
      {Json(true), "invalid type: boolean `true`, expected a string"},
      {Json::array(), "invalid type: sequence, expected a string"},
      {Json::object(), "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_type_error(c.value, "a string"), c.text);
}

}  // namespace
}  // namespace ulvetra
