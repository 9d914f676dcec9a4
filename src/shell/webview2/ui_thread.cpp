/*
 * Carries work from any thread to the UI thread through one locked queue and a message-only
 * window. mark_ui_thread has to come first, on the thread that will pump messages; post_to_ui then
 * appends work and posts run_posted, and message_proc drains the queue when that thread dispatches
 * the message.
 */
#include "ui_thread.h"

#include <windows.h>

#include <deque>
#include <mutex>

namespace ulvetra::shell::webview2 {

namespace {

constexpr UINT run_posted = WM_APP + 1;

struct Queue {
  std::mutex lock;
  std::deque<std::function<void()>> work;
  HWND window = nullptr;
  DWORD thread = 0;
};

Queue& queue() {
  static auto* q = new Queue;  // never destroyed: threads may still post at exit
  return *q;
}

// The lock is dropped before each piece runs, so the work may itself call post_to_ui; what it adds
// is run by this same loop. With three posts pending, the first message runs all three and the
// later two find nothing.
void run_all() {
  auto& q = queue();
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard guard(q.lock);
      if (q.work.empty()) return;
      next = std::move(q.work.front());
      q.work.pop_front();
    }
    next();
  }
}

LRESULT CALLBACK message_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_posted) {
    run_all();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

bool mark_ui_thread() {
  auto& q = queue();
  WNDCLASSW cls{};
  cls.lpfnWndProc = message_proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"UlvetraUiThread";
  RegisterClassW(&cls);
  HWND window = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                cls.hInstance, nullptr);
  if (window == nullptr) return false;
  std::lock_guard guard(q.lock);
  q.window = window;
  q.thread = GetCurrentThreadId();
  return true;
}

bool on_ui_thread() { return queue().thread == GetCurrentThreadId(); }

// Work posted before the window exists stays queued until a later post sends the message.
void post_to_ui(std::function<void()> work) {
  auto& q = queue();
  HWND window = nullptr;
  {
    std::lock_guard guard(q.lock);
    q.work.push_back(std::move(work));
    window = q.window;
  }
  // One message may carry several pieces of work; a lost one is made up by the next post.
  if (window != nullptr) PostMessageW(window, run_posted, 0, 0);
}

}  // namespace ulvetra::shell::webview2
