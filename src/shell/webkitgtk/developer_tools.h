#pragma once
// The development build's aids for server authors: WebKit's web inspector, and every page's
// console messages and uncaught errors written to standard error as "[Console] " lines.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace ulvetra::shell::webkitgtk {

// Before the view's first load.
void enable_developer_tools(WebKitWebView* view, WebKitUserContentManager* content);

// One log line's text for a page's message: line breaks and other control characters written as
// escapes, so that one message stays one line, and at most max_console_bytes of it kept.
inline constexpr size_t max_console_bytes = 8192;
std::string console_line(std::string_view message);

}  // namespace ulvetra::shell::webkitgtk
