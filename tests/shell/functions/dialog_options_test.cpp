/*
 * Feeds JSON argument arrays, as a page would pass them, to the readers of file and message dialog
 * options. Each reader gives either a filled options value or an error text that names the member
 * and the option at fault. The member's name also decides things the page cannot: whether a file
 * dialog saves, and which buttons a message shows. The last test covers the glob pattern made from
 * a filter's extension.
 */
#include "shell/functions/dialog_options.h"

#include <gtest/gtest.h>

namespace ulvetra::shell::functions {
namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON.
Json args_of(const char* text) { return *parse_json(text); }

TEST(DialogOptions, FileDialogsReadTheirOptionsWithDefaults) {
  // An empty argument array is no error: each flag is false, and path and title stay unset rather
  // than becoming empty strings.
  auto none = read_file_dialog_options("dialog.open", Json::array());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->save || none->multiple || none->directory);
  EXPECT_TRUE(none->filters.empty());
  EXPECT_FALSE(none->default_path || none->title);

  auto full = read_file_dialog_options(
      "dialog.open", args_of(R"([{"multiple":true,"directory":true,"title":"Choisir","defaultPath":"/tmp",
        "filters":[{"name":"Images","extensions":["png","*.JPG",".gif"]},{"name":"All","extensions":["*"]}]}])"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_TRUE(full->multiple && full->directory && !full->save);
  EXPECT_EQ(full->title, "Choisir");
  EXPECT_EQ(full->default_path, "/tmp");
  ASSERT_EQ(full->filters.size(), 2u);
  EXPECT_EQ(full->filters[0].name, "Images");
  // A leading "*." or "." is dropped and the letter case is kept, so "*.JPG" is stored as "JPG".
  EXPECT_EQ(full->filters[0].extensions, (std::vector<std::string>{"png", "JPG", "gif"}));
  // A lone "*" is kept as it is, since it stands for all files and has no extension to strip.
  EXPECT_EQ(full->filters[1].extensions, (std::vector<std::string>{"*"}));

  // Save has neither multiple nor directory, whatever the page passed.
  auto save =
      read_file_dialog_options("dialog.save", args_of(R"([{"multiple":true,"defaultPath":"a.csv"}])"));
  ASSERT_TRUE(save) << save.error();
  EXPECT_TRUE(save->save);
  EXPECT_FALSE(save->multiple);
  EXPECT_EQ(save->default_path, "a.csv");
}

TEST(DialogOptions, ABadOptionRejectsWithWhatIsWrong) {
  struct Case {
    const char* member;
    const char* args;
    const char* error;
  };
  // Filters are counted from 0 in the messages, so a fault in the second one reads "filter 1". The
  // extension "." is refused because nothing is left of it once its dot is dropped.
  const Case cases[] = {
      {"dialog.open", "[5]", "dialog.open's options: invalid type: integer `5`, expected a map"},
      {"dialog.open", R"([{"multiple":"yes"}])",
       "dialog.open's multiple option: invalid type: string \"yes\", expected a boolean"},
      {"dialog.save", R"([{"title":3}])",
       "dialog.save's title option: invalid type: integer `3`, expected a string"},
      {"dialog.open", R"([{"filters":{}}])",
       "dialog.open's filters option: invalid type: map, expected a sequence"},
      {"dialog.open", R"([{"filters":[{"extensions":["a"]}]}])",
       "dialog.open's filter 0: needs a name, a string"},
      {"dialog.open", R"([{"filters":[{"name":"A","extensions":["a"]},{"name":"B"}]}])",
       "dialog.open's filter 1: needs extensions, a sequence of strings"},
      {"dialog.open", R"([{"filters":[{"name":"A","extensions":[1]}]}])",
       "dialog.open's filter 0: invalid type: integer `1`, expected a string"},
      {"dialog.open", R"([{"filters":[{"name":"A","extensions":["."]}]}])",
       "dialog.open's filter 0: holds an empty extension"},
      {"dialog.message", "[]", "dialog.message missing required argument text"},
      {"dialog.ask", "[true]", "dialog.ask's text: invalid type: boolean `true`, expected a string"},
      {"dialog.message", R"(["x",{"kind":"fatal"}])",
       "dialog.message's kind option: \"fatal\" is not \"info\", \"warning\" or \"error\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string member = c.member;
    // The two readers return different types, so the member picks the reader and only the error
    // text is compared. A new file dialog member must be added here, or its row goes to the
    // message reader.
    const bool file = member == "dialog.open" || member == "dialog.save";
    // error() is taken without a check for success, so each row must hold arguments that the
    // reader rejects.
    const std::string error = file ? read_file_dialog_options(member, args_of(c.args)).error()
                                   : read_message_dialog_options(member, args_of(c.args)).error();
    EXPECT_EQ(error, c.error);
  }
}

TEST(DialogOptions, MessageDialogsTakeTheirButtonsFromTheMember) {
  auto message = read_message_dialog_options("dialog.message", args_of(R"(["Fini",{"kind":"warning"}])"));
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->text, "Fini");
  EXPECT_EQ(message->kind, MessageKind::warning);
  // No option asks for buttons: message gets ok, ask gets yes_no and confirm gets ok_cancel, from
  // the name alone.
  EXPECT_EQ(message->buttons, MessageButtons::ok);
  auto ask = read_message_dialog_options("dialog.ask", args_of(R"(["Continuer ?",{"title":"Q"}])"));
  ASSERT_TRUE(ask) << ask.error();
  EXPECT_EQ(ask->buttons, MessageButtons::yes_no);
  EXPECT_EQ(ask->title, "Q");
  auto confirm = read_message_dialog_options("dialog.confirm", args_of(R"(["Supprimer ?"])"));
  ASSERT_TRUE(confirm) << confirm.error();
  EXPECT_EQ(confirm->buttons, MessageButtons::ok_cancel);
}

TEST(DialogOptions, AnExtensionPatternMatchesAnyLetterCase) {
  // Each letter becomes a bracket pair of both cases, while digits and dots stand as they are.
  EXPECT_EQ(extension_pattern("png"), "*.[pP][nN][gG]");
  EXPECT_EQ(extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(extension_pattern("mp4"), "*.[mM][pP]4");
  // A * or ? inside an extension goes into brackets, where a glob takes it literally; bare, it
  // would match other text.
  EXPECT_EQ(extension_pattern("a*b?"), "*.[aA][*][bB][?]");
  EXPECT_EQ(extension_pattern("*"), "*");
}

}  // namespace
}  // namespace ulvetra::shell::functions
