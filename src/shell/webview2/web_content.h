#pragma once
// What a window asks of the web view inside it. The runtime's controller implements it
// (runtime_content.cpp); until the runtime has made one, a window holds its requests.
#include <windows.h>

#include <string>

#include "shell/shell.h"

namespace ulvetra::shell::webview2 {

class WebContent {
 public:
  virtual ~WebContent() = default;
  virtual void navigate(const std::string& uri) = 0;
  virtual void execute_script(const std::string& script) = 0;
  // A web message to the page shown now, as a string.
  virtual void post_message(const std::string& text) = 0;
  virtual void set_bounds(const RECT& bounds) = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void focus() = 0;
  // One of the predefined edit entries, on the focused element of the page.
  virtual void edit(NativeItem which) = 0;
  virtual void close() = 0;
};

}  // namespace ulvetra::shell::webview2
