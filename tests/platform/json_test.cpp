/*
 * Feeds texts to the JSON parser and writers and compares the outcome with fixed strings or with
 * nlohmann's own `dump`. Parsing gives either a value or an error string, so the tests settle
 * which one is present before they read it. Error text is compared in full, position included.
 * Several inputs are built from `json_max_depth` while the messages they must produce hold literal
 * numbers, so a change of that limit needs new literals here.
 */
#include <gtest/gtest.h>

#include "platform/json.h"

namespace ulvetra {
namespace {

struct ParseCase {
  // Also becomes the suffix of the generated test's name, so it must be unique in the list and
  // consist of letters, digits and underscores.
  const char* name;
  std::string text;
  const char* error;  // nullptr: parses
};

// googletest finds this through argument-dependent lookup; without it a case would be shown as the
// raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseJson : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseJson, AcceptsOneValueOrReportsWhereItFailed) {
  const auto& c = GetParam();
  auto parsed = parse_json(c.text);
  if (c.error == nullptr) {
    // The streamed part is evaluated only when the check fails, so `error()` is read just when
    // there is no value. The other branch reads `dump()` under the opposite condition.
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
  } else {
    ASSERT_FALSE(parsed.has_value()) << parsed->dump();
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// Columns count bytes from 1 within a line and name the last byte read. In `duplicate_member` the
// second line is two spaces and then `"a"` in columns 3 to 5, so the error sits on the closing
// quote, column 5. `number_overflow` likewise points at the last digit of `1e400`, column 6. Empty
// input has read nothing and reports column 0. Texts with NUL bytes pass an explicit length, since
// a plain literal would stop at the first NUL.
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
        // A NUL byte ends nothing: what follows it is still part of the text.
        ParseCase{
            "nul_after_the_value", std::string("{\"a\": 1} \0\0\xF7{}", 14),
            "syntax error while parsing value - unexpected NUL character; expected end of input at line 1 "
            "column 10"},
        ParseCase{"nul_in_a_string", std::string("[\"a\0b\"]", 7),
                  "syntax error while parsing value - invalid string: control character U+0000 (NUL) must be "
                  "escaped to \\u0000; last read: '\"a<U+0000>' at line 1 column 4"},
        ParseCase{"two_values", "1 2",
                  "syntax error while parsing value - unexpected number literal; expected end of input "
                  "at line 1 column 3"},
        ParseCase{"empty", "",
                  "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
                  "literal at line 1 column 0"},
        ParseCase{"unterminated", "{\n\"a\": [1,\n2",
                  "syntax error while parsing array - unexpected end of input; expected ']' at line 3 "
                  "column 1"},
        ParseCase{"number_overflow", "[1,\n 1e400]", "number overflow parsing '1e400' at line 2 column 6"},
        // Valid documents nested beyond what the writers' recursion is given.
        ParseCase{"deepest_arrays", std::string(json_max_depth, '[') + std::string(json_max_depth, ']'),
                  nullptr},
        ParseCase{"arrays_one_level_too_deep",
                  std::string(json_max_depth + 1, '[') + std::string(json_max_depth + 1, ']'),
                  "nesting deeper than 512 levels at line 1 column 513"},
        ParseCase{"arrays_100k_deep", std::string(100000, '[') + std::string(100000, ']'),
                  "nesting deeper than 512 levels at line 1 column 513"},
        ParseCase{"objects_too_deep_after_a_line",
                  [] {
                    std::string text = "[\n";
                    for (size_t i = 1; i < json_max_depth; ++i) text += "{\"k\": ";
                    text += "{}";
                    for (size_t i = 1; i < json_max_depth; ++i) text += "}";
                    return text + "]";
                  }(),
                  "nesting deeper than 512 levels at line 2 column 3067"},
        ParseCase{"unclosed_100k_deep", std::string(100000, '['),
                  "nesting deeper than 512 levels at line 1 column 513"}),
    [](const auto& param_info) { return param_info.param.name; });

// The names are deliberately not alphabetical: a sorting container would give alpha, mid, zeta.
// The loop sees the outer members, and the compact text also covers the nested pair, where `m`
// must stay before `b`.
TEST(ParseJson, KeepsMembersInDocumentOrder) {
  auto parsed = parse_json(R"({"zeta": 1, "alpha": {"m": 2, "b": 3}, "mid": 4})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(to_compact_json(*parsed), R"({"zeta":1,"alpha":{"m":2,"b":3},"mid":4})");
}

TEST(ParseJson, AnObjectOfManyMembersReadsInOnePass) {
  // Large enough that a member lookup per insertion would take many minutes.
  constexpr size_t kMembers = 300000;
  std::string text = "{";
  // Leaves a trailing comma, so the same prefix can be completed twice below, once with a new
  // member and once with a repeated one.
  for (size_t i = 0; i < kMembers; ++i) text += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  auto parsed = parse_json(text + "\"last\": true}");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_EQ(parsed->size(), kMembers + 1);
  EXPECT_EQ(parsed->begin().key(), "m0");
  EXPECT_EQ((*parsed)["m123456"], 123456);
  EXPECT_EQ(std::prev(parsed->end()).key(), "last");
  auto twice = parse_json(text + "\"m0\": 0}");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error(), "duplicate field `m0` at line 1 column " + std::to_string(text.size() + 4));
}

TEST(JsonWriters, WriteTheDeepestDocumentBack) {
  std::string text;
  // Even levels are objects and odd ones arrays. With an even limit the innermost level is an
  // array, which may be empty; with an odd one the text would end in a key without a value and not
  // parse. No spaces are written, so the compact output can equal the input.
  for (size_t i = 0; i < json_max_depth; ++i) text += i % 2 == 0 ? "{\"k\":" : "[";
  // Closes from the innermost level outwards. Testing before the decrement lets the unsigned index
  // reach 0 without wrapping round.
  for (size_t i = json_max_depth; i-- > 0;) text += i % 2 == 0 ? "}" : "]";
  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(to_compact_json(*parsed), text);
  auto indented = to_indented_json(*parsed, 2);
  ASSERT_TRUE(indented.has_value()) << indented.error();
  EXPECT_EQ(*indented, parsed->dump(2));
}

TEST(JsonWriters, IndentedTextIsTheLibrarysLayout) {
  const char* documents[] = {
      "{}",
      "[]",
      "null",
      R"({"a": {}, "b": [], "c": [1, -2, 3.25, 2.0, true, false, null], "d": {"e": {"f": "g"}}})",
      R"(["caf\u00e9 \ud83d\ude00", "q\"b\\s\/\n\t\u0001\u007f", "", {"": ""}])",
      R"([[[[]]], [{}], 18446744073709551615, -9223372036854775808, 0.1, 1e300])",
  };
  for (const char* text : documents) {
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
    // Indent 0 is not the compact form: it still breaks lines, but puts no spaces before them.
    for (int indent : {0, 2, 4})
      EXPECT_EQ(to_indented_json(*parsed, static_cast<size_t>(indent)), parsed->dump(indent)) << text;
  }
  // The indented writer refuses invalid UTF-8 where the compact one replaces it. The index counts
  // within the offending string: `e` is 0 and the bad byte is 1.
  auto refused = to_indented_json(Json::array({"ok", "e\xFFn"}), 2);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "invalid UTF-8 byte at index 1: 0xFF");
}

TEST(ParseJson, KeepsTheTextOfNumbersTheLibraryWouldRespell) {
  struct Case {
    const char* text;
    bool kept;      // held as its source text rather than as a number
    double number;  // what the text stands for
  };
  // A text is kept when the library would write the number differently: `1.50` would come back as
  // `1.5`, and `-0` as `0`. `-0.0` and `2.0` survive as doubles and need no keeping.
  const Case cases[] = {
      {"1180591620717411303424", true, 1180591620717411303424.0},  // 2^70
      {"-1180591620717411303424", true, -1180591620717411303424.0},
      {"18446744073709551616", true, 18446744073709551616.0},  // 2^64
      {"-0", true, 0},
      {"1.50", true, 1.5},
      {"1E3", true, 1000},
      {"1e-7", true, 1e-7},
      {"0.30000000000000000000001", true, 0.3},
      {"-0.0", false, 0},
      {"0", false, 0},
      {"-5", false, -5},
      {"18446744073709551615", false, 18446744073709551615.0},
      {"-9223372036854775808", false, -9223372036854775808.0},
      {"0.1", false, 0.1},
      {"2.0", false, 2},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("{\"v\": [") + c.text + "]}";
    auto parsed = parse_json(text, {.keep_number_text = true});
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    const Json& value = (*parsed)["v"][0];
    EXPECT_EQ(value.is_binary(), c.kept) << c.text;
    EXPECT_EQ(to_indented_json(*parsed, 0), "{\n\"v\": [\n" + std::string(c.text) + "\n]\n}") << c.text;
    // Called for kept and plain values alike; both must come out as a number.
    Json number = number_of_kept_text(value);
    ASSERT_TRUE(number.is_number()) << c.text;
    // Exact comparison works because both sides round the same way: 18446744073709551615 has no
    // double of its own and becomes 2^64 on either side.
    EXPECT_EQ(number.get<double>(), c.number) << c.text;
  }
  // Without the option the library's own values stand.
  EXPECT_TRUE(parse_json("1180591620717411303424")->is_number_float());
}

TEST(JsonTypeError, NamesWhatWasFound) {
  struct Case {
    Json value;
    const char* text;
  };
  // Scalars are quoted with their value, while containers are named by kind alone, so a large one
  // cannot flood the message.
  const Case cases[] = {
      {Json(nullptr), "invalid type: null, expected a string"},
      {Json(5), "invalid type: integer `5`, expected a string"},
      {Json(true), "invalid type: boolean `true`, expected a string"},
      {Json::array(), "invalid type: sequence, expected a string"},
      {Json::object(), "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_type_error(c.value, "a string"), c.text);
}

// A text is written exactly as nlohmann's own writer writes it: every escape, multi-byte
// characters as they are, invalid UTF-8 replaced.
TEST(CompactJson, ATextIsWrittenAsTheLibraryWritesIt) {
  std::string controls;
  // Built byte by byte because the first character is NUL, which would end a string literal
  // converted to `std::string`.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += "\x7f";
  const std::vector<std::string> texts = {"",
                                          "plain",
                                          "quote \" and back\\slash",
                                          controls,
                                          "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                                          "a\r\nb\tc",
                                          std::string(100000, 'x') + "\n" + std::string(3, '"'),
                                          "bad \xff byte",
                                          "\xed\xa0\x80 surrogate",
                                          "cut \xe2\x82"};
  for (const std::string& text : texts) {
    // Indent -1 selects the compact layout and `false` leaves non-ASCII characters unescaped.
    // Without `replace` the library would throw on the last three texts: a stray byte, an encoded
    // surrogate and a sequence cut short.
    EXPECT_EQ(to_compact_json(Json(text)), Json(text).dump(-1, ' ', false, Json::error_handler_t::replace))
        << text.substr(0, 40);
  }
  // One quote and three escapes of six characters make 19. The literal pins the spelling
  // independently of the library's writer.
  EXPECT_EQ(to_compact_json(Json(controls)).substr(0, 19), R"("\u0000\u0001\u0002)");
}

}  // namespace
}  // namespace ulvetra
