/*
 * Decides whether a page's download may reach the user, and turns its suggested name into one that
 * can be proposed. Both functions work on their arguments alone and share no state, so they can be
 * called in any order. The naming cuts down to the last path part, replaces characters, trims and
 * then shortens, each step relying on the one before.
 */
#include "shell/functions/download_rule.h"

namespace ulvetra::shell::functions {

namespace {

constexpr size_t max_name_bytes = 255;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// At most `limit` bytes of the text's start, never half a character.
std::string_view head(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // The byte at end is the first one left out. "abcé" is 5 bytes; with a limit of 4 that byte is
  // the second half of "é", so the cut moves back to 3 and gives "abc".
  size_t end = limit;
  while (end > 0 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

}  // namespace

DownloadDecision decide_download(const DownloadSource& source) {
  if (!source.page_admitted || !source.top_frame) return DownloadDecision::refuse;
  constexpr std::string_view blob = "blob:";
  if (std::string_view(source.uri).starts_with(blob)) {
    const std::string_view inner = std::string_view(source.uri).substr(blob.size());
    const bool own = !source.page_origin.empty() && inner.starts_with(source.page_origin) &&
                     inner.size() > source.page_origin.size() && inner[source.page_origin.size()] == '/';
    if (!own) return DownloadDecision::refuse;
  }
  return DownloadDecision::ask_user;
}

std::string download_file_name(std::string_view suggested) {
  if (const size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested = suggested.substr(slash + 1);
  std::string name;
  for (char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    const bool forbidden =
        byte < 0x20 || byte == 0x7F || std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
    name += forbidden ? '_' : c;
  }
  const size_t first = name.find_first_not_of(". ");
  if (first == std::string::npos) return "download";
  name.erase(0, first);
  // A character other than a dot or space is known to be left, so the search finds one.
  name.erase(name.find_last_not_of(". ") + 1);
  if (name.size() > max_name_bytes) {
    // Keep the extension, when it is a short one, and cut the stem.
    const size_t dot = name.rfind('.');
    // The 16 bytes include the dot. A 300-byte name ending in ".png" keeps those 4 bytes and gets
    // 251 for its stem.
    const std::string_view extension = dot != std::string::npos && dot > 0 && name.size() - dot <= 16
                                           ? std::string_view(name).substr(dot)
                                           : std::string_view();
    const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
    name = std::string(head(stem, max_name_bytes - extension.size())) + std::string(extension);
  }
  return name;
}

}  // namespace ulvetra::shell::functions
