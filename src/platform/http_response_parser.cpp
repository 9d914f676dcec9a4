/*
 * Turns the bytes of one HTTP/1.x reply into a status and a body, however the connection splits
 * them. feed() runs a state machine: lines gather in line_ until their line feed is in and then go
 * to a handler that picks the next state, while body bytes go straight to body_. The end of the
 * headers decides how the body is framed: by chunks, by length or by the connection's close. The
 * caller reports that close through finish(), and the first failure is kept and returned from then
 * on.
 */
#include "platform/http_response_parser.h"

#include <algorithm>

namespace ulvetra::http {
namespace {

// These texts spell out the caps by hand, so a change to max_head_bytes, max_head_lines or
// max_body_bytes needs one here too.
constexpr std::string_view head_too_large = "reply head over 64 KiB";
constexpr std::string_view too_many_lines = "reply head over 100 header lines";
constexpr std::string_view body_too_large = "reply body over 10 MiB";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything but a hexadecimal digit, which is how the chunk size loop finds the end of
// the number.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_token_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The flag is kept apart from the text so that an empty first value still counts: an empty value
// followed by "5" gives ",5", which parse_content_length refuses.
void join(std::string& list, bool& present, std::string_view value) {
  if (present) list += ',';
  list += value;
  present = true;
}

// The one length a Content-Length field gives: its values, repeated or listed, must agree.
bool parse_content_length(std::string_view list, size_t& length) {
  bool first = true;
  for (;;) {
    auto comma = list.find(',');
    auto item = trim(list.substr(0, comma));
    // Eighteen digits stay below 10^18, so the sum below cannot overflow a 64-bit size_t. An empty
    // item fails too: "5, 5" gives 5, but "5," and "5,6" are refused.
    if (item.empty() || item.size() > 18 || !std::ranges::all_of(item, is_digit)) return false;
    size_t value = 0;
    for (char c : item) value = value * 10 + static_cast<size_t>(c - '0');
    if (!first && value != length) return false;
    length = value;
    first = false;
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

// Keeps the error as well as returning it, so that later calls of feed() and finish() can repeat
// it.
tl::unexpected<Error> ResponseParser::fail(ErrorKind kind, std::string reason) {
  state_ = State::failed;
  error_ = Error{kind, std::move(reason)};
  return tl::unexpected<Error>(error_);
}

// Drops one line feed and then one carriage return, so lines ending in a bare line feed are
// accepted. The result is a view into line_ and must not be used after line_ is cleared.
std::string_view ResponseParser::line_text() const {
  std::string_view text = line_;
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

// Moves bytes from the front of the caller's view into line_, up to and including the line feed.
// On false the part stays in line_ for the next call; on true the caller must clear line_ once it
// has read it. The cap counts the line ending too.
tl::expected<bool, Error> ResponseParser::take_line(std::string_view& bytes, size_t cap,
                                                    std::string_view overflow) {
  auto newline = bytes.find('\n');
  size_t take = newline == std::string_view::npos ? bytes.size() : newline + 1;
  if (line_.size() + take > cap) return fail(ErrorKind::read, std::string(overflow));
  line_.append(bytes.data(), take);
  bytes.remove_prefix(take);
  return newline != std::string_view::npos;
}

tl::expected<void, Error> ResponseParser::feed(std::string_view bytes) {
  if (state_ == State::failed) return tl::unexpected<Error>(error_);
  received_ += bytes.size();
  while (!bytes.empty() && state_ != State::done) {
    switch (state_) {
      case State::status_line:
      case State::header_line:
      case State::trailer_line: {
        // Each counted line fitted in what was left of the cap, so the subtraction cannot go below
        // zero. Trailers draw on the same allowance as the head.
        auto line = take_line(bytes, max_head_bytes - head_bytes_, head_too_large);
        if (!line) return tl::unexpected<Error>(line.error());
        // Without a line feed all the bytes were taken, so the loop ends and waits for the next
        // call.
        if (!*line) break;
        head_bytes_ += line_.size();
        auto taken = state_ == State::status_line ? on_status_line() : on_header_line();
        // Cleared only after the handler has run, since the handler reads the line through a view
        // into it.
        line_.clear();
        if (!taken) return taken;
        break;
      }
      case State::chunk_size_line: {
        // The cap holds for each size line alone; these lines do not count towards the head.
        auto line = take_line(bytes, max_chunk_line_bytes, "chunk size line over 4 KiB");
        if (!line) return tl::unexpected<Error>(line.error());
        if (!*line) break;
        auto taken = on_chunk_size_line();
        line_.clear();
        if (!taken) return taken;
        break;
      }
      case State::chunk_data_end: {
        // Two bytes have room for just the line ending that must follow a chunk's data.
        auto line = take_line(bytes, 2, "malformed chunk");
        if (!line) return tl::unexpected<Error>(line.error());
        if (!*line) break;
        if (!line_text().empty()) return fail(ErrorKind::read, "malformed chunk");
        line_.clear();
        state_ = State::chunk_size_line;
        break;
      }
      case State::body_by_length:
      case State::chunk_data: {
        // Takes no more than the body or chunk still needs: with 10 bytes due and 4 at hand, 6
        // remain for later calls. What follows a chunk stays in the view for the next state.
        size_t count = std::min(remaining_, bytes.size());
        if (auto taken = append_body(bytes, count); !taken) return taken;
        remaining_ -= count;
        // Both states are entered with at least one byte due, as zero lengths are settled where
        // they are parsed.
        if (remaining_ == 0) state_ = state_ == State::chunk_data ? State::chunk_data_end : State::done;
        break;
      }
      case State::body_until_close:
        if (auto taken = append_body(bytes, bytes.size()); !taken) return taken;
        break;
      case State::done:
      case State::failed:
        break;
    }
  }
  return {};
}

tl::expected<void, Error> ResponseParser::finish() {
  switch (state_) {
    case State::failed:
      return tl::unexpected<Error>(error_);
    case State::done:
      return {};
    // The one unfinished state in which the close is the proper end of the reply.
    case State::body_until_close:
      state_ = State::done;
      return {};
    case State::status_line:
      // received_ counts interim replies too, so a close after a lone 100 reply is a reply that
      // broke off, not a missing one.
      if (received_ == 0) return fail(ErrorKind::no_reply, "connection closed without a reply");
      return fail(ErrorKind::read, "reply head broke off");
    case State::header_line:
      return fail(ErrorKind::read, "reply head broke off");
    case State::body_by_length:
      // With 100 bytes expected and 40 remaining, the text says 60 of 100.
      return fail(ErrorKind::read, "reply body broke off after " + std::to_string(expected_ - remaining_) +
                                       " of " + std::to_string(expected_) + " bytes");
    case State::chunk_size_line:
    case State::chunk_data:
    case State::chunk_data_end:
      return fail(ErrorKind::read, "chunked reply body broke off before its last chunk");
    case State::trailer_line:
      return fail(ErrorKind::read, "reply trailers broke off");
  }
  return {};
}

tl::expected<void, Error> ResponseParser::on_status_line() {
  // "HTTP/1.1 200 OK": the version, a space, three digits, then nothing or a space and a reason.
  std::string_view text = line_text();
  // The size test comes first and guards the indexes after it. Any minor version digit is
  // accepted.
  bool well_formed = text.size() >= 12 && text.starts_with("HTTP/1.") && is_digit(text[7]) &&
                     text[8] == ' ' && is_digit(text[9]) && is_digit(text[10]) && is_digit(text[11]) &&
                     (text.size() == 12 || text[12] == ' ');
  if (!well_formed || text[9] == '0') return fail(ErrorKind::read, "malformed status line");
  status_ = (text[9] - '0') * 100 + (text[10] - '0') * 10 + (text[11] - '0');
  // Each status line starts the framing fields afresh, so an interim reply's headers cannot frame
  // the final one. The byte and line counts run on, which makes the caps cover all the replies
  // together.
  has_content_length_ = has_transfer_encoding_ = in_field_ = false;
  content_length_.clear();
  transfer_encoding_.clear();
  folding_ = nullptr;
  state_ = State::header_line;
  return {};
}

tl::expected<void, Error> ResponseParser::on_header_line() {
  std::string_view text = line_text();
  if (text.empty()) {
    if (state_ == State::trailer_line) {
      state_ = State::done;
      return {};
    }
    return on_head_end();
  }
  // Folded lines and trailers count as well; the empty line that ends a head does not.
  if (++head_lines_ > max_head_lines) return fail(ErrorKind::read, std::string(too_many_lines));
  if (is_blank(text.front())) {
    // An obsolete line folding: the line continues the previous field's value.
    if (!in_field_) return fail(ErrorKind::read, "malformed header line");
    // A null pointer means the field has no part in the framing, and its continuation is dropped.
    if (folding_ != nullptr) {
      *folding_ += ' ';
      *folding_ += trim(text);
    }
    return {};
  }
  // The name must be a token right up to the colon, so "Content-Length : 5" is refused for its
  // blank.
  auto colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos ||
      !std::ranges::all_of(text.substr(0, colon), is_token_char))
    return fail(ErrorKind::read, "malformed header line");
  auto name = text.substr(0, colon);
  auto value = trim(text.substr(colon + 1));
  // Both are set before the return for trailers, so a folded trailer line is accepted and dropped.
  in_field_ = true;
  folding_ = nullptr;
  if (state_ == State::trailer_line) return {};  // trailers change nothing the host reads
  if (same_name(name, "Content-Length")) {
    join(content_length_, has_content_length_, value);
    folding_ = &content_length_;
  } else if (same_name(name, "Transfer-Encoding")) {
    join(transfer_encoding_, has_transfer_encoding_, value);
    folding_ = &transfer_encoding_;
  }
  return {};
}

tl::expected<void, Error> ResponseParser::on_head_end() {
  if (status_ < 200) {
    if (status_ == 101) return fail(ErrorKind::read, "unrequested protocol switch");
    state_ = State::status_line;  // an interim reply: the final one follows
    return {};
  }
  // Set before the framing is checked, so that send() can report a status of 400 or more even when
  // the framing is invalid.
  head_complete_ = true;
  in_field_ = false;
  folding_ = nullptr;
  // These statuses have no body, whatever length their headers state.
  if (status_ == 204 || status_ == 304) {
    state_ = State::done;
    return {};
  }
  // The transfer coding decides the framing over any Content-Length; only chunked can be undone.
  if (has_transfer_encoding_) {
    // Just a single "chunked" passes; "gzip, chunked" and a repeated "chunked" are both refused.
    if (!same_name(trim(transfer_encoding_), "chunked"))
      return fail(ErrorKind::read, "unsupported transfer coding");
    state_ = State::chunk_size_line;
    return {};
  }
  if (has_content_length_) {
    size_t length = 0;
    if (!parse_content_length(content_length_, length))
      return fail(ErrorKind::read, "invalid Content-Length");
    // Checked before the reserve below, so a stated length cannot claim memory beyond the cap.
    if (length > max_body_bytes) return fail(ErrorKind::body_too_large, std::string(body_too_large));
    expected_ = remaining_ = length;
    body_.reserve(length);
    // An empty body is complete at once; waiting for its bytes would make a close look like a
    // broken reply.
    state_ = length == 0 ? State::done : State::body_by_length;
    return {};
  }
  // With neither field present, the body's length shows only when the peer closes.
  state_ = State::body_until_close;
  return {};
}

tl::expected<void, Error> ResponseParser::on_chunk_size_line() {
  // Hexadecimal digits, then optional blanks and extensions (";name=value"), which are skipped.
  std::string_view text = line_text();
  size_t size = 0;
  size_t digits = 0;
  for (; digits < text.size() && hex_value(text[digits]) >= 0; ++digits) {
    size = size * 16 + static_cast<size_t>(hex_value(text[digits]));
    // Checking at each digit keeps the multiplication from overflowing. "1a;x=1" gives 1 * 16 + 10
    // = 26 and leaves ";x=1" as the extension.
    if (size > max_body_bytes) return fail(ErrorKind::body_too_large, std::string(body_too_large));
  }
  auto rest = trim(text.substr(digits));
  if (digits == 0 || (!rest.empty() && rest.front() != ';'))
    return fail(ErrorKind::read, "malformed chunk size");
  // A zero size marks the last chunk; trailer lines follow until an empty one.
  if (size == 0) {
    state_ = State::trailer_line;
    return {};
  }
  // Refuses the chunk on its stated size, before any of its data is stored.
  if (body_.size() + size > max_body_bytes)
    return fail(ErrorKind::body_too_large, std::string(body_too_large));
  remaining_ = size;
  state_ = State::chunk_data;
  return {};
}

// Also advances the caller's view past the stored bytes. For a body that runs until the close,
// this check is what enforces the cap.
tl::expected<void, Error> ResponseParser::append_body(std::string_view& bytes, size_t count) {
  if (body_.size() + count > max_body_bytes)
    return fail(ErrorKind::body_too_large, std::string(body_too_large));
  body_.append(bytes.data(), count);
  bytes.remove_prefix(count);
  return {};
}

// The finish() after the feed stands for the peer's close, so a body without a stated length
// completes and a cut reply fails.
tl::expected<Response, Error> parse_response(std::string_view bytes) {
  ResponseParser parser;
  if (auto fed = parser.feed(bytes); !fed) return tl::unexpected<Error>(fed.error());
  if (auto finished = parser.finish(); !finished) return tl::unexpected<Error>(finished.error());
  return Response{.status = parser.status(), .body = parser.take_body()};
}

}  // namespace ulvetra::http
