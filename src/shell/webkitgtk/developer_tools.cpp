/*
 * Carries what pages write to their console, and their uncaught errors, into the host's error log.
 * The injected script posts each report as one string to a named message handler;
 * on_console_message receives it, console_line turns it into a single bounded line, and the log
 * prints it. enable_developer_tools connects these pieces for one view, and has to run before a
 * page loads for the script to be in it.
 */
#include "shell/webkitgtk/developer_tools.h"

#include <cstdio>

#include "platform/log.h"

namespace ulvetra::shell::webkitgtk {
namespace {

// The same name stands in the script's messageHandlers lookup and in the signal's detail; all
// three must agree, or no message arrives.
constexpr const char* console_channel = "ulvetraConsole";

// In every frame of every page, before its own scripts: the console's methods report and then do
// what they did (the inspector still shows them), and uncaught errors and rejections report too.
constexpr const char* console_script = R"js((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ulvetraConsole;
  if (!channel) return;
  const post = (text) => { try { channel.postMessage(String(text)); } catch (_) {} };
  const show = (value) => {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return value.stack ? `${value}\n${value.stack}` : String(value);
    try {
      const json = JSON.stringify(value);
      return json === undefined ? String(value) : json;
    } catch (_) {
      return String(value);
    }
  };
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level];
    console[level] = function (...args) {
      post(`${level} ${location.href}: ${args.map(show).join(' ')}`);
      return original.apply(this, args);
    };
  }
  window.addEventListener('error', (e) => {
    const where = e.filename ? `${e.filename}:${e.lineno}:${e.colno}` : location.href;
    post(`uncaught ${where}: ${e.error !== undefined && e.error !== null ? show(e.error) : e.message}`);
  });
  window.addEventListener('unhandledrejection', (e) => {
    post(`unhandled-rejection ${location.href}: ${show(e.reason)}`);
  });
})();)js";

void on_console_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The page's own scripts can post to this handler too, with values of other types; those are
  // dropped.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  log::err("[Console] " + console_line(text != nullptr ? text : ""));
  g_free(text);
}

}  // namespace

std::string console_line(std::string_view message) {
  std::string line;
  const bool cut = message.size() > max_console_bytes;
  if (cut) {
    message = message.substr(0, max_console_bytes);
    // Not in the middle of a UTF-8 sequence.
    while (!message.empty() && (static_cast<unsigned char>(message.back()) & 0xC0) == 0x80)
      message.remove_suffix(1);
    // The loop has removed the trailing continuation bytes, and this removes the lead byte they
    // belonged to. A two-byte character that ends exactly at the limit is dropped as well; an
    // ASCII byte there stays.
    if (!message.empty() && static_cast<unsigned char>(message.back()) >= 0xC0) message.remove_suffix(1);
  }
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c == '\\') {
      // Doubling the backslash keeps a typed \n distinct from a real line break, which is written
      // as \n. Escapes are added after the cut, so the line can be longer than max_console_bytes.
      line += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      line += escape;
    } else {
      line += c;
    }
  }
  if (cut) line += " [...]";
  return line;
}

void enable_developer_tools(WebKitWebView* view, WebKitUserContentManager* content) {
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  // Registration fails when the name is already taken on this content manager; going on would
  // connect the callback again and log each message twice. The inspector stays enabled either way.
  if (!webkit_user_content_manager_register_script_message_handler(content, console_channel)) return;
  g_signal_connect(content, "script-message-received::ulvetraConsole", G_CALLBACK(on_console_message),
                   nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(console_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager holds its own reference to the script, so this gives up only the local
  // one.
  webkit_user_script_unref(script);
}

}  // namespace ulvetra::shell::webkitgtk
