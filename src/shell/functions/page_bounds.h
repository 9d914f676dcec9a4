#pragma once
// What one page may hold the host to: the calls it has waiting for an answer, and the text a
// dialog shows. Engine-neutral: both engines count and cut the same way.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace ulvetra::shell::functions {

// At most this many calls of one page wait for their answer at once.
inline constexpr size_t max_pending_calls = 512;
// At most this many bytes of call text wait at once; a lone call may be larger (up to the bridge's
// own limit), so one big write still goes through.
inline constexpr size_t max_pending_call_bytes = size_t{64} << 20;

// The calls of one page that wait for their answer. Safe to use from any thread.
class PendingCalls {
 public:
  // Held while a call waits: the call is counted until it is released or destroyed.
  class Ticket {
   public:
    Ticket(std::shared_ptr<PendingCalls> owner, size_t bytes);
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { release(); }
    // Idempotent.
    void release();

   private:
    std::shared_ptr<PendingCalls> owner_;
    size_t bytes_;
    std::once_flag released_;
  };

  PendingCalls(size_t max_calls = max_pending_calls, size_t max_bytes = max_pending_call_bytes)
      : max_calls_(max_calls), max_bytes_(max_bytes) {}

  // A ticket for a call of this many bytes, or the text the call is rejected with when the page
  // already has its share waiting. `self` is this object's owner, which the ticket keeps alive.
  static Result<std::shared_ptr<Ticket>> admit(const std::shared_ptr<PendingCalls>& self, size_t bytes);

  size_t calls() const;
  size_t bytes() const;

 private:
  void give_back(size_t bytes);

  const size_t max_calls_;
  const size_t max_bytes_;
  mutable std::mutex lock_;
  size_t calls_ = 0;
  size_t bytes_ = 0;
};

// The rejection of a call over the bound.
std::string too_many_pending_calls(size_t max_calls, size_t max_bytes);

// A dialog shows at most this much of its text, and of its title: GTK lays a long text out on the
// UI thread, which freezes the windows for seconds.
inline constexpr size_t max_dialog_text_bytes = 8192;
inline constexpr size_t max_dialog_text_lines = 40;
inline constexpr size_t max_dialog_title_bytes = 256;

// The text cut to at most max_bytes bytes and max_lines lines, on a character boundary, with "…"
// at the end when something was cut. NUL characters are shown as U+FFFD (GTK would stop there).
std::string bounded_dialog_text(std::string_view text, size_t max_bytes = max_dialog_text_bytes,
                                size_t max_lines = max_dialog_text_lines);

}  // namespace ulvetra::shell::functions
