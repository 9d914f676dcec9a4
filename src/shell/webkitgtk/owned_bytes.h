#pragma once
// A string's bytes handed to GLib without a copy: the GBytes owns the string from then on.
#include <glib.h>

#include <string>
#include <utility>

namespace ulvetra::shell::webkitgtk {

inline GBytes* owned_bytes(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
}

}  // namespace ulvetra::shell::webkitgtk
