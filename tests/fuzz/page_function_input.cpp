// What a page hands the page functions before any file is touched. Input: a selector byte, then
// the text. 0: a link for system.openLink, whose answer must be the rule's as JavaScript reads it
// (a scheme prefix, a word character, then any character but a line break). 1: eight bytes of a
// file size, then a Range header; a part lies inside the file and its Content-Range says so. 2: a
// path, whose file URL names it again; then the text as a URL path, which names nothing or an
// absolute path without NUL. 3: the JSON arguments of the dialog members, read without an
// exception escaping; a filter has extensions that are never empty.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "shell/functions/byte_range.h"
#include "shell/functions/dialog_options.h"
#include "shell/functions/file_url.h"
#include "shell/functions/link_rule.h"
#include "support/property.h"

namespace {

using namespace ulvetra::fuzz;
namespace functions = ulvetra::shell::functions;

bool word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The rule ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ holds exactly when a prefix is followed by a
// word character and one more character that is no line break.
bool rule_holds(std::string_view link) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!link.starts_with(prefix) || link.size() < prefix.size() + 2) continue;
    const char next = link[prefix.size() + 1];
    if (word_character(link[prefix.size()]) && next != '\n' && next != '\r') return true;
  }
  return false;
}

void check_link(std::string_view link) {
  expect(functions::link_may_open(link) == rule_holds(link), "link_may_open follows the rule",
         std::string(link.substr(0, 64)));
}

void check_range(std::string_view text) {
  if (text.size() < 8) return;
  uint64_t size = 0;
  std::memcpy(&size, text.data(), 8);
  size >>= 16;  // sizes a file can have, so that first + length cannot wrap
  const std::string_view header = text.substr(8);
  const functions::RangeChoice choice = functions::choose_range(header, size);
  const std::string range = functions::content_range(choice, size);
  if (choice.kind == functions::RangeChoice::Kind::part) {
    expect(choice.length >= 1 && choice.first < size && choice.length <= size - choice.first,
           "a part lies inside the file", std::string(header));
    expect(range == "bytes " + std::to_string(choice.first) + "-" +
                        std::to_string(choice.first + choice.length - 1) + "/" + std::to_string(size),
           "the Content-Range names the part", range);
  } else {
    expect(range == "bytes */" + std::to_string(size), "no part, no range in the Content-Range", range);
  }
}

void check_path(std::string_view text) {
  const functions::FileUrls urls(std::string(64, 'a'));
  const std::filesystem::path path{std::string(text)};
  if (path.is_absolute() && text.find('\0') == std::string_view::npos) {
    auto url = urls.url_of(path);
    expect(bool(url), "an absolute path has a URL");
    const std::string prefix = std::string(functions::file_origin);
    expect(url->starts_with(prefix), "the URL is of the scheme", *url);
    expect(urls.path_of(url->substr(prefix.size())) == path, "the URL names the path again", *url);
  }
  if (auto named = urls.path_of(text)) {
    expect(named->is_absolute() && named->native().find('\0') == std::string::npos,
           "a URL names an absolute path without NUL or nothing", named->native());
  }
}

void check_dialog(std::string_view text) {
  const ulvetra::Json args = ulvetra::Json::parse(text, nullptr, false);
  if (args.is_discarded()) return;
  for (const char* member : {"dialog.open", "dialog.save"}) {
    auto options = functions::read_file_dialog_options(member, args);
    if (!options) continue;
    for (const auto& filter : options->filters) {
      for (const auto& extension : filter.extensions) expect(!extension.empty(), "no empty extension");
    }
  }
  for (const char* member : {"dialog.message", "dialog.ask", "dialog.confirm"})
    (void)functions::read_message_dialog_options(member, args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      check_link(text);
      break;
    case 1:
      check_range(text);
      break;
    case 2:
      check_path(text);
      break;
    case 3:
      check_dialog(text);
      break;
  }
  return 0;
}
