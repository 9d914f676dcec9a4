#pragma once
// Reads an HTTP/1.1 reply from a connection's bytes as they arrive, under fixed caps, so that no
// reply can make the host hold more than the caps allow.
#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/http.h"

namespace ulvetra::http {

// The status line and header lines of the reply, with any interim (1xx) replies and trailers.
inline constexpr size_t max_head_bytes = 64 * 1024;
inline constexpr size_t max_head_lines = 100;  // header and trailer lines, the status lines aside
// One chunk-size line of a chunked body, extensions included.
inline constexpr size_t max_chunk_line_bytes = 4096;

// Failures carry the kind (read, body_too_large or no_reply) and the reason alone, without a URL.
class ResponseParser {
 public:
  ResponseParser() = default;

  // Takes the next bytes of the connection; those after the end of the reply are ignored. After a
  // failure, every call returns that failure again.
  tl::expected<void, Error> feed(std::string_view bytes);
  // The peer has closed its side: ends a body that runs until the close; any other reply that is
  // not complete by now broke off.
  tl::expected<void, Error> finish();

  // The final reply's status line and headers are in: status() is known, even if the body fails.
  bool head_complete() const { return head_complete_; }
  bool complete() const { return state_ == State::done; }
  int status() const { return status_; }
  bool started() const { return received_ > 0; }  // any byte of a reply has come
  std::string take_body() { return std::move(body_); }

 private:
  enum class State {
    status_line,
    header_line,
    body_by_length,
    body_until_close,
    chunk_size_line,
    chunk_data,
    chunk_data_end,
    trailer_line,
    done,
    failed,
  };

  // Collects one line across calls; true once its line feed is in. Fails when over the cap.
  tl::expected<bool, Error> take_line(std::string_view& bytes, size_t cap, std::string_view overflow);
  std::string_view line_text() const;
  tl::expected<void, Error> on_status_line();
  tl::expected<void, Error> on_header_line();
  tl::expected<void, Error> on_head_end();
  tl::expected<void, Error> on_chunk_size_line();
  tl::expected<void, Error> append_body(std::string_view& bytes, size_t count);
  tl::unexpected<Error> fail(ErrorKind kind, std::string reason);

  State state_ = State::status_line;
  std::string line_;
  size_t head_bytes_ = 0;
  size_t head_lines_ = 0;
  size_t received_ = 0;
  bool head_complete_ = false;
  int status_ = 0;

  // Header values the framing depends on, repeated fields joined with ",".
  bool has_content_length_ = false;
  std::string content_length_;
  bool has_transfer_encoding_ = false;
  std::string transfer_encoding_;
  bool in_field_ = false;           // a header line came, so a folded line may continue it
  std::string* folding_ = nullptr;  // the value a folded line continues, when the framing reads it

  size_t expected_ = 0;   // the body length by Content-Length
  size_t remaining_ = 0;  // bytes left of the body or of the current chunk
  std::string body_;
  Error error_{ErrorKind::read, {}};
};

// Parses the whole of what a connection delivered up to the peer's close, under the same caps.
tl::expected<Response, Error> parse_response(std::string_view bytes);

}  // namespace ulvetra::http
