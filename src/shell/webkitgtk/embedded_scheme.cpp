/*
 * Answers web view requests for the embedded scheme from pages compiled into the executable.
 * Registration stores the policy text in a heap struct that WebKit hands back to each request; the
 * request's path is looked up, and the page or a fixed 404 page goes out through one shared
 * response builder.
 */
#include "shell/webkitgtk/embedded_scheme.h"

#include <webkit2/webkit2.h>

#include "shell/embedded_pages.h"

namespace ulvetra::shell::webkitgtk {

namespace {

// One per registration, read by its requests and freed by free_data when WebKit drops the handler.
struct SchemeData {
  std::string content_security_policy;
};

constexpr std::string_view not_found_body = "<!DOCTYPE html><title>Not found</title><p>Page not found.</p>";

// Found and missing pages both pass through here, so the 404 page carries the policy too.
void respond(WebKitURISchemeRequest* request, const SchemeData& data, guint status, const char* reason,
             std::string_view content_type, std::string_view body) {
  // The content is static (compiled in), so the stream borrows it.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  std::string type(content_type);
  // "text/html" becomes "text/html; charset=utf-8", while "image/png" stays as it is.
  if (type.starts_with("text/")) type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", data.content_security_policy.c_str());
  // The response takes over the headers, so they are not released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& data = *static_cast<const SchemeData*>(user_data);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  while (path.starts_with('/')) path.remove_prefix(1);
  if (const EmbeddedPage* page = find_embedded_page(path)) {
    respond(request, data, 200, "OK", page->mime_type, page->content);
  } else {
    respond(request, data, 404, "Not Found", "text/html", not_found_body);
  }
}

void free_data(gpointer user_data) { delete static_cast<SchemeData*>(user_data); }

}  // namespace

void register_embedded_scheme(WebKitWebContext* context, std::string content_security_policy) {
  std::string scheme(embedded_scheme);
  // WebKit owns the new SchemeData from here and releases it with free_data.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                         new SchemeData{std::move(content_security_policy)}, free_data);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
}

std::string embedded_page_uri(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return std::string(embedded_origin) + "/" + std::string(path);
}

}  // namespace ulvetra::shell::webkitgtk
