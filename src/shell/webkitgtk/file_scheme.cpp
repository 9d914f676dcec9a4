#include "shell/webkitgtk/file_scheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/errors.h"
#include "shell/functions/byte_range.h"
#include "shell/functions/file_system.h"
#include "shell/functions/file_url.h"
#include "shell/functions/http_reason.h"
#include "shell/webkitgtk/gtk_app.h"
#include "shell/webkitgtk/gtk_window.h"
#include "shell/webkitgtk/owned_bytes.h"
#include "shell/webkitgtk/page_access.h"
#include "shell/webkitgtk/ui_thread.h"

namespace ulvetra::shell::webkitgtk {

namespace {

using functions::RangeChoice;

// Answers up to this size are read on the worker and handed to WebKit from memory; a larger file
// or part is streamed from disk as WebKit asks for it, so that no copy of it is ever made here.
constexpr uintmax_t in_memory_limit = uintmax_t{64} << 10;
constexpr gsize body_chunk = gsize{1} << 20;

// What the worker made of a request, finished on the UI thread.
struct Answer {
  guint status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;                // in memory, unless stream or bytes is set
  GBytes* bytes = nullptr;         // owned: a held text's part
  GInputStream* stream = nullptr;  // owned: a file streamed whole
  gint64 length = -1;              // of the stream; -1 when unknown
  std::string content_range;
};

Answer text_answer(guint status, std::string text) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(text);
  return answer;
}

struct Request {
  WebKitURISchemeRequest* request;
  std::string origin;  // the request's Origin, empty without one
  explicit Request(WebKitURISchemeRequest* r, std::string o)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))), origin(std::move(o)) {}
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() {
    post_to_ui([r = request] { g_object_unref(r); });
  }
};

// UI thread.
void finish(const Request& request, Answer answer) {
  GInputStream* stream = answer.stream;
  gint64 length = answer.length;
  if (stream == nullptr && answer.bytes != nullptr) {
    length = static_cast<gint64>(g_bytes_get_size(answer.bytes));
    stream = g_memory_input_stream_new_from_bytes(answer.bytes);
    g_bytes_unref(answer.bytes);
  } else if (stream == nullptr) {
    GBytes* bytes = owned_bytes(std::move(answer.body));
    length = static_cast<gint64>(g_bytes_get_size(bytes));
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, answer.status,
                                        functions::reason_phrase(static_cast<int>(answer.status)));
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  if (!answer.content_range.empty())
    soup_message_headers_append(headers, "Content-Range", answer.content_range.c_str());
  // Files change under the page: never kept by the web view's caches.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // A document served from here runs no script and gets an origin of its own, so an HTML file
  // shown in a frame cannot read itself with the seal in its own URL.
  soup_message_headers_append(headers, "Content-Security-Policy", "sandbox");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Referrer-Policy", "no-referrer");
  if (!request.origin.empty()) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", request.origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Expose-Headers",
                                "Content-Range, Content-Length, Content-Security-Policy");
    soup_message_headers_append(headers, "Vary", "Origin");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request.request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_later(std::shared_ptr<Request> request, Answer answer) {
  post_to_ui([request = std::move(request), answer = std::move(answer)]() mutable {
    finish(*request, std::move(answer));
  });
}

std::string gio_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// The bytes [first, first + length) of the stream, fewer when the file has shrunk since.
Result<std::string> read_part(GFileInputStream* in, uintmax_t first, uintmax_t length) {
  GError* error = nullptr;
  if (first > 0 && !g_seekable_seek(G_SEEKABLE(in), static_cast<goffset>(first), G_SEEK_SET, nullptr, &error))
    return fail(gio_text(error));
  std::string bytes(static_cast<size_t>(length), '\0');
  gsize got = 0;
  if (!g_input_stream_read_all(G_INPUT_STREAM(in), bytes.data(), bytes.size(), &got, nullptr, &error))
    return fail(gio_text(error));
  bytes.resize(got);
  return bytes;
}

// A FIFO's or a device's descriptor, kept non-blocking and read with read(2) first. A
// GUnixInputStream waits in poll(2) before it reads, and poll never wakes for a FIFO that has not
// had a writer yet, though read(2) says at once that it is at its end. poll is used only when
// read(2) has nothing yet, with the cancellable beside the descriptor so that a closed page ends
// the wait.
struct FdStream {
  GInputStream parent;
  int fd;
  uintmax_t remaining;  // bytes still given; the stream ends there
};
struct FdStreamClass {
  GInputStreamClass parent_class;
};
GObjectClass* fd_stream_parent_class = nullptr;

void set_errno_error(GError** error, int code) {
  g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), system_error_text(code).c_str());
}

gssize fd_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                      GError** error) {
  auto* self = reinterpret_cast<FdStream*>(stream);
  const int fd = self->fd;
  if (self->remaining == 0) return 0;
  count = static_cast<gsize>(std::min<uintmax_t>(count, self->remaining));
  for (;;) {
    const ssize_t got = ::read(fd, buffer, count);
    if (got >= 0) {
      self->remaining -= static_cast<uintmax_t>(got);
      return got;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      set_errno_error(error, errno);
      return -1;
    }
    GPollFD fds[2] = {{fd, G_IO_IN | G_IO_HUP | G_IO_ERR, 0}, {}};
    const guint count_fds = g_cancellable_make_pollfd(cancellable, &fds[1]) ? 2 : 1;
    const int polled = g_poll(fds, count_fds, -1);
    const int poll_errno = errno;
    if (count_fds == 2) g_cancellable_release_fd(cancellable);
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    if (polled < 0 && poll_errno != EINTR) {
      set_errno_error(error, poll_errno);
      return -1;
    }
  }
}

gboolean fd_stream_close(GInputStream* stream, GCancellable*, GError** error) {
  auto* self = reinterpret_cast<FdStream*>(stream);
  if (self->fd < 0) return TRUE;
  const int fd = std::exchange(self->fd, -1);
  if (::close(fd) != 0 && errno != EINTR) {
    set_errno_error(error, errno);
    return FALSE;
  }
  return TRUE;
}

void fd_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<FdStream*>(object);
  if (self->fd >= 0) ::close(self->fd);
  fd_stream_parent_class->finalize(object);
}

GType fd_stream_type() {
  static const GType type = g_type_register_static_simple(
      G_TYPE_INPUT_STREAM, "UlvetraFdStream", sizeof(FdStreamClass),
      [](gpointer klass, gpointer) {
        fd_stream_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
        G_OBJECT_CLASS(klass)->finalize = fd_stream_finalize;
        G_INPUT_STREAM_CLASS(klass)->read_fn = fd_stream_read;
        G_INPUT_STREAM_CLASS(klass)->close_fn = fd_stream_close;
      },
      sizeof(FdStream),
      [](GTypeInstance* self, gpointer) {
        reinterpret_cast<FdStream*>(self)->fd = -1;
        reinterpret_cast<FdStream*>(self)->remaining = UINTMAX_MAX;
      },
      GTypeFlags{});
  return type;
}

// A regular file is read where WebKit asks for its next 8 KiB, not on a worker thread of GIO's for
// each piece: a regular file's read does not wait, so the stream is always readable.
gssize file_stream_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  return fd_stream_read(G_INPUT_STREAM(stream), buffer, count, nullptr, error);
}

GSource* file_stream_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* source = g_pollable_source_new_full(stream, nullptr, cancellable);
  g_source_set_ready_time(source, 0);
  return source;
}

GType file_stream_type() {
  static const GType type = [] {
    const GType file =
        g_type_register_static_simple(fd_stream_type(), "UlvetraFileStream", sizeof(FdStreamClass), nullptr,
                                      sizeof(FdStream), nullptr, GTypeFlags{});
    const GInterfaceInfo pollable = {
        [](gpointer iface, gpointer) {
          auto* pollable_iface = static_cast<GPollableInputStreamInterface*>(iface);
          pollable_iface->can_poll = [](GPollableInputStream*) -> gboolean { return TRUE; };
          pollable_iface->is_readable = [](GPollableInputStream*) -> gboolean { return TRUE; };
          pollable_iface->create_source = file_stream_create_source;
          pollable_iface->read_nonblocking = file_stream_read_nonblocking;
        },
        nullptr, nullptr};
    g_type_add_interface_static(file, G_TYPE_POLLABLE_INPUT_STREAM, &pollable);
    return file;
  }();
  return type;
}

// `length` bytes of a large file from `first` on, fewer when it has shrunk since. What is no
// longer a regular file when it is opened is read as a FIFO is, from its start.
Result<GInputStream*> open_file_part(const std::filesystem::path& path, uintmax_t first, uintmax_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(last_system_error_text());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && first > 0 &&
                                ::lseek(fd, static_cast<off_t>(first), SEEK_SET) < 0)) {
    const int error = errno;
    ::close(fd);
    return fail(system_error_text(error));
  }
  auto* stream = static_cast<FdStream*>(
      g_object_new(S_ISREG(st.st_mode) ? file_stream_type() : fd_stream_type(), nullptr));
  stream->fd = fd;
  stream->remaining = length;
  return G_INPUT_STREAM(stream);
}

// A FIFO or a device, opened without waiting for a FIFO's writer, giving at most `limit` bytes.
Result<GInputStream*> open_special_file(const std::filesystem::path& path, uintmax_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(last_system_error_text());
  auto* stream = static_cast<FdStream*>(g_object_new(fd_stream_type(), nullptr));
  stream->fd = fd;
  stream->remaining = limit;
  return G_INPUT_STREAM(stream);
}

std::string mime_type_of(GFile* file) {
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                      nullptr, nullptr);
  std::string mime = "application/octet-stream";
  if (info != nullptr) {
    if (const char* type = g_file_info_get_content_type(info)) {
      if (gchar* guessed = g_content_type_get_mime_type(type)) {
        mime = guessed;
        g_free(guessed);
      }
    }
    g_object_unref(info);
  }
  return mime;
}

// Worker: the file, or the part of it the Range header asks for.
Answer read_answer(const std::filesystem::path& path, const std::string& range_header) {
  auto probed = functions::probe_for_read(path);
  if (!probed) {
    std::error_code ec;
    const bool there = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    return text_answer(there ? 403 : 404, probed.error());
  }
  const std::string failure = functions::failure_prefix("cannot read", path);
  GFile* file = g_file_new_for_path(path.c_str());
  Answer answer;
  answer.content_type = mime_type_of(file);
  if (!probed->regular) {  // a FIFO or a device: as much as it gives, or the start a range asks for
    g_object_unref(file);
    // A stream has no size to place other ranges in; "bytes=0-n" is how a bounded read asks.
    const RangeChoice prefix = functions::choose_range(range_header, UINTMAX_MAX);
    const uintmax_t limit =
        prefix.kind == RangeChoice::Kind::part && prefix.first == 0 ? prefix.length : UINTMAX_MAX;
    // Opened without waiting for a FIFO's writer, which would hold the file worker for ever; one
    // nobody writes to then reads as empty.
    auto stream = open_special_file(path, limit);
    if (!stream) return text_answer(500, failure + stream.error());
    answer.stream = *stream;
    return answer;
  }
  const uintmax_t size = probed->size;
  RangeChoice choice = functions::choose_range(range_header, size);
  const bool part = choice.kind == RangeChoice::Kind::part;
  const uintmax_t first = part ? choice.first : 0;
  const uintmax_t length = part ? choice.length : size;
  if (choice.kind != RangeChoice::Kind::unsatisfiable && length > in_memory_limit) {
    g_object_unref(file);
    auto stream = open_file_part(path, first, length);
    if (!stream) return text_answer(500, failure + stream.error());
    answer.stream = *stream;
    answer.length = static_cast<gint64>(length);
    if (part) {
      answer.status = 206;
      answer.content_range = functions::content_range(choice, size);
    }
    return answer;
  }
  GError* error = nullptr;
  GFileInputStream* in = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  if (in == nullptr) return text_answer(500, failure + gio_text(error));
  if (choice.kind == RangeChoice::Kind::unsatisfiable) {
    g_object_unref(in);
    Answer refused = text_answer(416, failure + "the range " + range_header + " is not in the file");
    refused.content_range = functions::content_range(choice, size);
    return refused;
  }
  auto bytes = read_part(in, first, length);
  g_object_unref(in);
  if (!bytes) return text_answer(500, failure + bytes.error());
  if (part) {
    answer.status = 206;
    choice.length = bytes->size();
    answer.content_range = bytes->empty() ? functions::content_range({RangeChoice::Kind::unsatisfiable}, size)
                                          : functions::content_range(choice, size);
  }
  answer.body = std::move(*bytes);
  return answer;
}

// Worker: the request's body written to the file.
Answer write_answer(const std::filesystem::path& path, GInputStream* body) {
  std::string bytes;
  if (body != nullptr) {
    GError* error = nullptr;
    for (;;) {
      const size_t at = bytes.size();
      bytes.resize(at + body_chunk);
      const gssize got = g_input_stream_read(body, bytes.data() + at, body_chunk, nullptr, &error);
      if (got < 0) {
        g_object_unref(body);
        return text_answer(500, functions::failure_prefix("cannot write", path) + gio_text(error));
      }
      bytes.resize(at + static_cast<size_t>(got));
      if (got == 0) break;
    }
    g_object_unref(body);
  }
  auto written = functions::write_bytes(path, bytes);
  if (!written) return text_answer(500, written.error());
  Answer answer;
  answer.body.clear();
  return answer;
}

std::string header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  return value != nullptr ? value : "";
}

void serve(WebKitURISchemeRequest* scheme_request, gpointer user_data) {
  auto& app = *static_cast<GtkApp*>(user_data);
  const std::string origin = header(scheme_request, "Origin");
  // Until the checks pass the answer names no origin, so a refused page cannot read even that.
  auto refuse = [&](guint status, const char* text) {
    finish(Request(scheme_request, ""), text_answer(status, text));
  };
  auto window = app.window_of_view(webkit_uri_scheme_request_get_web_view(scheme_request));
  if (!window || !window->page_admitted()) return refuse(403, "this page may not read local files");
  if (!origin.empty() && origin != window->page_origin())
    return refuse(403, "this origin may not read local files");
  const char* given_path = webkit_uri_scheme_request_get_path(scheme_request);
  const std::string_view url_path = given_path != nullptr ? given_path : "";
  const char* given_method = webkit_uri_scheme_request_get_http_method(scheme_request);
  const std::string method = given_method != nullptr ? given_method : "GET";
  if (url_path.starts_with(held_text_prefix)) {  // a large answer the window holds for its page
    if (method != "GET") return refuse(405, "an answer's text is only fetched");
    RangeChoice choice;
    uintmax_t size = 0;
    GBytes* part = window->take_held_text(url_path, header(scheme_request, "Range"), choice, size);
    Answer answer;
    if (part == nullptr && choice.kind == RangeChoice::Kind::unsatisfiable) {
      answer = text_answer(416, "the range is not in the answer");
      answer.content_range = functions::content_range(choice, size);
    } else if (part == nullptr) {
      answer = text_answer(404, "this answer is no longer held");
    } else {
      answer.bytes = part;
      if (choice.kind == RangeChoice::Kind::part) {
        answer.status = 206;
        answer.content_range = functions::content_range(choice, size);
      }
    }
    return finish(Request(scheme_request, origin), std::move(answer));
  }
  auto path = app.host_functions().urls().path_of(url_path);
  if (!path) return refuse(403, "this URL names no file the host gave out");

  auto request = std::make_shared<Request>(scheme_request, origin);
  if (method == "GET" || method == "HEAD") {
    app.host_functions().post_file_job([request, path = *path, range = header(scheme_request, "Range")] {
      finish_later(request, read_answer(path, range));
    });
  } else if (method == "POST") {
    // A page's fetch always names its origin on a POST; a form of another page would too.
    if (origin.empty())
      return finish(*request, text_answer(403, "a write must come from the page's own script"));
    GInputStream* body = webkit_uri_scheme_request_get_http_body(scheme_request);
    app.host_functions().post_file_job(
        [request, path = *path, body] { finish_later(request, write_answer(path, body)); });
  } else {
    finish(*request, text_answer(405, "only GET, HEAD and POST are taken"));
  }
}

}  // namespace

void register_file_scheme(WebKitWebContext* context, GtkApp& app) {
  const std::string scheme(functions::file_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace ulvetra::shell::webkitgtk
