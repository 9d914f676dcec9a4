/*
 * Makes URLs that each open one local file, and turns the path of a requested URL back into that
 * file's path. Going out, the path is made absolute, written as UTF-8, sealed and percent-encoded;
 * coming in, the text is split, decoded, checked against its seal and only then made a path. Both
 * directions seal the same unencoded text under the same key, so a change to the text form on one
 * side breaks the other. An object with another key does not accept these URLs.
 */
#include "shell/functions/file_url.h"

#include "platform/path_text.h"

#include <array>
#include <cstddef>
#include <system_error>

#include "backend/sha256.h"
#include "platform/errors.h"
#include "platform/path_text.h"
#include "platform/random.h"

namespace ulvetra::shell::functions {

namespace {

constexpr std::string_view hex_digits = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Compares every byte whatever the first difference, so the time taken tells nothing of the secret.
bool same_secret(std::string_view a, std::string_view b) {
  // A seal has a known length of 64 digits, so stopping early on a different length tells nothing
  // of its content.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Whether the path needs no working folder. "\\.\pipe\x" and "\\?\C:\x" (a pipe, a device, a
// long path) are whole as they are, though the library takes them for relative ones.
bool whole(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& text = path.native();
  const auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (text.size() > 2 && slash(text[0]) && slash(text[1])) return true;
#endif
  return path.is_absolute();
}

}  // namespace

std::string seal_of(std::string_view key, std::string_view path) {
  // RFC 2104 with a block of 64 bytes; a longer key is hashed first.
  std::array<uint8_t, 64> block{};
  // A shorter key is followed by the zeros the block starts with. The 64 hex digits of a fresh
  // capability fill the block exactly and are used as they are, not hashed.
  if (key.size() > block.size()) {
    backend::Sha256 hashed;
    hashed.update(key.data(), key.size());
    const auto digest = hashed.finish();
    std::copy(digest.begin(), digest.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::array<uint8_t, 64> inner_pad{};
  std::array<uint8_t, 64> outer_pad{};
  for (size_t i = 0; i < block.size(); ++i) {
    inner_pad[i] = block[i] ^ 0x36;
    outer_pad[i] = block[i] ^ 0x5c;
  }
  backend::Sha256 inner;
  inner.update(inner_pad.data(), inner_pad.size());
  inner.update(path.data(), path.size());
  const auto inner_digest = inner.finish();
  backend::Sha256 outer;
  outer.update(outer_pad.data(), outer_pad.size());
  // The inner digest goes in as raw bytes; only the outer one becomes hex. Feeding the hex text
  // here would give a different seal.
  outer.update(inner_digest.data(), inner_digest.size());
  return backend::to_hex(outer.finish());
}

std::string percent_encode(std::string_view bytes) {
  std::string out;
  // A byte takes three characters at most, so the text does not have to grow again.
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      // The high half comes first: '/' is 0x2F, which gives digits 2 and 15, "%2F". The unsigned
      // copy matters here, as a byte above 0x7F could otherwise be a negative index.
      out += hex_digits[c >> 4];
      out += hex_digits[c & 15];
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') return std::nullopt;
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: "%4" has size 2 and is refused at i = 0, while "%41" has size 3
    // and gives 4 * 16 + 1 = 65, 'A'.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char c = static_cast<char>(high * 16 + low);
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

Result<FileUrls> FileUrls::with_fresh_capability(std::string origin) {
  auto capability = secure_random_hex(32);
  if (!capability) return fail(capability.error());
  return FileUrls(std::move(*capability), std::move(origin));
}

Result<std::string> FileUrls::url_of(const std::filesystem::path& path) const {
  std::error_code ec;
  // ec stays clear for a path that is already whole, so the check below concerns only the lookup
  // of the working folder.
  const std::filesystem::path absolute = whole(path) ? path : std::filesystem::absolute(path, ec);
  if (ec) return fail(system_error_text(ec.value()));
  const std::string text = path_to_utf8(absolute);
  return origin_ + "/" + seal_of(capability_, text) + "/" + percent_encode(text);
}

std::optional<std::filesystem::path> FileUrls::path_of(std::string_view url_path) const {
  if (!url_path.starts_with('/')) return std::nullopt;
  url_path.remove_prefix(1);
  const size_t slash = url_path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view seal = url_path.substr(0, slash);
  const std::string_view encoded = url_path.substr(slash + 1);
  // One segment: a slash the encoding would have escaped means another form of URL.
  if (encoded.find('/') != std::string_view::npos) return std::nullopt;
  auto decoded = percent_decode(encoded);
  // The seal is of the decoded text, so decoding has to come first, and "%2f" opens the same file
  // as "%2F".
  if (!decoded || !same_secret(seal, seal_of(capability_, *decoded))) return std::nullopt;
  std::filesystem::path path = path_from_utf8(*decoded);
  // A seal can be made for any text, a relative path included; this keeps such a path from being
  // taken against the working folder.
  if (!whole(path)) return std::nullopt;
  return path;
}

}  // namespace ulvetra::shell::functions
