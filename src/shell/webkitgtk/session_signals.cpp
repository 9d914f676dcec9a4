/*
 * Gives each session signal its own GLib source, all sharing one callback that runs from the main
 * loop, not in signal-handler context, so it may allocate or lock as ordinary code does.
 */
#include "shell/webkitgtk/session_signals.h"

#include <glib-unix.h>

#include <csignal>
#include <memory>

namespace ulvetra::shell::webkitgtk {

namespace {

constexpr int session_signals[] = {SIGTERM, SIGINT, SIGHUP};

struct Watch {
  int signal_number;
  std::shared_ptr<std::function<void(int)>> on_signal;
};

gboolean on_session_signal(gpointer data) {
  const auto& watch = *static_cast<const Watch*>(data);
  (*watch.on_signal)(watch.signal_number);
  return G_SOURCE_CONTINUE;  // a second signal asks again
}

// GLib calls this when a source is destroyed; the shared function goes with its last Watch.
void free_watch(gpointer data) { delete static_cast<Watch*>(data); }

}  // namespace

void watch_session_signals(std::function<void(int)> on_signal) {
  auto shared = std::make_shared<std::function<void(int)>>(std::move(on_signal));
  for (int signal_number : session_signals) {
    g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal_number, on_session_signal,
                           new Watch{signal_number, shared}, free_watch);
  }
}

}  // namespace ulvetra::shell::webkitgtk
