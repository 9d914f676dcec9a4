/*
 * Limits a page in two independent ways: PendingCalls counts its waiting calls and their bytes
 * under one mutex, and bounded_dialog_text shortens what a dialog shows. admit adds a call to both
 * totals and returns a ticket; releasing or destroying that ticket hands the same amount back
 * through give_back.
 */
#include "shell/functions/page_bounds.h"

namespace ulvetra::shell::functions {

PendingCalls::Ticket::Ticket(std::shared_ptr<PendingCalls> owner, size_t bytes)
    : owner_(std::move(owner)), bytes_(bytes) {}

void PendingCalls::Ticket::release() {
  // An explicit release is followed by the destructor's; a second subtraction would wrap the
  // unsigned totals.
  std::call_once(released_, [this] { owner_->give_back(bytes_); });
}

Result<std::shared_ptr<PendingCalls::Ticket>> PendingCalls::admit(const std::shared_ptr<PendingCalls>& self,
                                                                  size_t bytes) {
  {
    std::lock_guard guard(self->lock_);
    // The min keeps the subtraction below from wrapping once a lone large call has passed the
    // maximum: with a maximum of 64 and 100 bytes waiting, the room is 0.
    const bool over_count = self->calls_ >= self->max_calls_;
    // A call alone is never refused for its size: the bridge has its own limit for one call.
    const bool over_bytes =
        self->calls_ > 0 && bytes > self->max_bytes_ - std::min(self->bytes_, self->max_bytes_);
    if (over_count || over_bytes) return fail(too_many_pending_calls(self->max_calls_, self->max_bytes_));
    ++self->calls_;
    self->bytes_ += bytes;
  }
  return std::make_shared<Ticket>(self, bytes);
}

void PendingCalls::give_back(size_t bytes) {
  std::lock_guard guard(lock_);
  --calls_;
  bytes_ -= bytes;
}

size_t PendingCalls::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

size_t PendingCalls::bytes() const {
  std::lock_guard guard(lock_);
  return bytes_;
}

std::string too_many_pending_calls(size_t max_calls, size_t max_bytes) {
  return "too many host calls waiting: a page may have at most " + std::to_string(max_calls) + " calls and " +
         std::to_string(max_bytes) + " bytes of calls waiting for an answer";
}

namespace {

// The length of the UTF-8 sequence that starts with this byte; 0 for a byte that starts none.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string bounded_dialog_text(std::string_view text, size_t max_bytes, size_t max_lines) {
  constexpr std::string_view ellipsis = "\xE2\x80\xA6";
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(std::min(text.size(), max_bytes) + ellipsis.size());
  size_t lines = 1;
  size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = sequence_length(lead);
    if (length == 0 || at + length > text.size())
      length = 1;  // page texts are valid UTF-8; a stray byte is kept as one
    // A NUL advances one byte in the input but costs three bytes of the output's budget.
    std::string_view piece = lead == 0 ? replacement : text.substr(at, length);
    // With max_lines 2, "a\nb\nc" stops at the second newline and gives "a\nb…".
    if (lead == '\n' && ++lines > max_lines) break;
    if (out.size() + piece.size() > max_bytes) break;
    out += piece;
    at += length;
  }
  // Only a break leaves input unread; the ellipsis comes on top of max_bytes.
  if (at < text.size()) out += ellipsis;
  return out;
}

}  // namespace ulvetra::shell::functions
