/*
 * Connects windows to the WebView2 runtime. start_runtime asks for the environment and sets the
 * factory that gives a window its web view; windows that come too early wait in the shared
 * Runtime. Each controller is made asynchronously, gets its event handlers, and is then attached
 * to its window, but the first ones are parked until stored data of earlier runs has been cleared.
 * From then on the handlers pass navigation, messages, requests and downloads to the window, which
 * drives the view through WebContent.
 */
#include "runtime_content.h"

#include <shlwapi.h>

#include <memory>
#include <vector>

#include "com_callback.h"
#include "page_functions.h"
#include "platform/path_text.h"
#include "platform/windows/long_path.h"
#include "platform/windows/wide.h"
#include "shell/functions/download_rule.h"
#include "shell/functions/file_system.h"
#include "win_app.h"
#include "win_window.h"

namespace ulvetra::shell::webview2 {

namespace {

// Takes over a string the runtime allocated and frees it, so the pointer must not be used
// afterwards. Null gives an empty string, which is why callers preset their pointers to null and
// need not check the getter's result.
std::string taken_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = windows::to_utf8(text);
  CoTaskMemFree(text);
  return out;
}

std::string hresult_text(HRESULT code) {
  // Ten characters and the terminating null fit, as in "0x80004005".
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return hex;
}

// The window's handle on its web view. It keeps a reference to both objects: the controller for
// placement, visibility, focus and closing, the view for pages, scripts and messages.
class RuntimeContent final : public WebContent {
 public:
  RuntimeContent(ComPtr<ICoreWebView2Controller> controller, ComPtr<ICoreWebView2> view)
      : controller_(std::move(controller)), view_(std::move(view)) {}
  void navigate(const std::string& uri) override { view_->Navigate(windows::to_wide(uri).c_str()); }
  void execute_script(const std::string& script) override {
    view_->ExecuteScript(windows::to_wide(script).c_str(), nullptr);
  }
  void post_message(const std::string& text) override {
    view_->PostWebMessageAsString(windows::to_wide(text).c_str());
  }
  void set_bounds(const RECT& bounds) override { controller_->put_Bounds(bounds); }
  void set_visible(bool visible) override { controller_->put_IsVisible(visible ? TRUE : FALSE); }
  void focus() override { controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC); }
  void edit(NativeItem which) override {
    // The page's own editing commands, on its focused element, as the keyboard would give them.
    WORD key = 'X';
    if (which == NativeItem::copy) key = 'C';
    if (which == NativeItem::paste) key = 'V';
    if (which == NativeItem::select_all) key = 'A';
    // SendInput goes to whatever has the keyboard focus, so the focus has to be in the page before
    // the keys are sent.
    focus();
    INPUT keys[4]{};
    for (auto& k : keys) k.type = INPUT_KEYBOARD;
    // The order is Ctrl down, key down, key up, Ctrl up. Without the last release, Ctrl would stay
    // pressed for whatever the user types next.
    keys[0].ki.wVk = VK_CONTROL;
    keys[1].ki.wVk = key;
    keys[2].ki.wVk = key;
    keys[2].ki.dwFlags = KEYEVENTF_KEYUP;
    keys[3].ki.wVk = VK_CONTROL;
    keys[3].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(4, keys, sizeof(INPUT));
  }
  void close() override { controller_->Close(); }

 private:
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
};

// State shared by all windows of the application. A window passes through waiting while there is
// no environment, and its content through parked while the data is being cleared; once cleared is
// set, new contents are attached directly.
struct Runtime {
  WinApp& app;
  ComPtr<ICoreWebView2Environment> environment;
  // Set when clearing has ended, whether or not it succeeded, so a failure cannot hold the windows
  // back.
  bool cleared = false;
  // Set by the first view and not taken back, so that later views do not start a second clearing.
  bool clearing = false;
  std::vector<std::weak_ptr<WinWindow>> waiting;  // before the environment exists
  // Controllers made before the stored data was cleared, attached once it is.
  std::vector<std::pair<std::weak_ptr<WinWindow>, std::unique_ptr<WebContent>>> parked;
  std::function<void(const std::string&)> on_failure;
};

// A copy of the bytes, read by the runtime.
ComPtr<IStream> memory_stream(std::string_view body) {
  return ComPtr<IStream>(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
}

void put_response(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
                  IStream* body, int status, const std::string& reason, const std::string& headers) {
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(environment->CreateWebResourceResponse(body, status, windows::to_wide(reason).c_str(),
                                                       windows::to_wide(headers).c_str(), response.put())))
    args->put_Response(response.get());
}

void respond(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
             const EmbeddedResponse& answer) {
  put_response(environment, args, memory_stream(answer.body).get(), answer.status, answer.reason,
               answer.headers);
}

// A request without the header gives an empty string, the form FileRequest expects for a missing
// Origin.
std::string header_of(ICoreWebView2WebResourceRequest* request, const wchar_t* name) {
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  LPWSTR value = nullptr;
  if (FAILED(request->get_Headers(headers.put())) || !headers || FAILED(headers->GetHeader(name, &value)))
    return {};
  return taken_text(value);
}

// The request's body: what a page's fetch writes to a file.
std::string body_of(ICoreWebView2WebResourceRequest* request) {
  ComPtr<IStream> content;
  std::string body;
  if (FAILED(request->get_Content(content.put())) || !content) return body;
  char chunk[65536];
  for (;;) {
    ULONG got = 0;
    const HRESULT read = content->Read(chunk, sizeof chunk, &got);
    // Appended before the result is looked at, since a last read may deliver bytes together with
    // S_FALSE. A body of 150000 bytes arrives as 65536, 65536 and 18928 if each read fills the
    // chunk.
    body.append(chunk, got);
    if (FAILED(read) || read == S_FALSE || got == 0) break;
  }
  return body;
}

// Answered later, from the file worker's result: the runtime waits on the deferral.
void serve_file(ICoreWebView2Environment* environment, WinWindow& window,
                ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2WebResourceRequest* request,
                const std::string& uri) {
  LPWSTR method = nullptr;
  request->get_Method(&method);
  FileRequest file_request{taken_text(method), uri, header_of(request, L"Origin"),
                           header_of(request, L"Range")};
  // The body is read in full, and only for POST; for other methods the worker gets an empty one.
  std::string body = file_request.method == "POST" ? body_of(request) : std::string();
  ComPtr<ICoreWebView2Deferral> deferral;
  // Taken before the request is handed on, because the answer may come after this event handler
  // has returned. Without a deferral the runtime would go on without waiting for it.
  if (FAILED(args->GetDeferral(deferral.put()))) return;
  // The callback keeps its own references to the environment and the arguments, as the raw
  // pointers are only lent for the event. WebView2 objects belong to the thread that made them, so
  // the callback has to be run on the UI thread.
  window.on_file_request(
      file_request, std::move(body),
      [environment = ComPtr<ICoreWebView2Environment>::retain(environment),
       args = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::retain(args),
       deferral](FileResponse answer) {
        ComPtr<IStream> stream;
        // A large file is only opened here; the runtime reads it through the stream as it needs
        // the bytes. Sharing is left open, so others may go on using the file meanwhile.
        if (answer.stream_path) {
          const HRESULT opened = SHCreateStreamOnFileEx(windows::extended_path(*answer.stream_path).c_str(),
                                                        STGM_READ | STGM_SHARE_DENY_NONE,
                                                        FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, stream.put());
          // The worker's answer already promised a success, so the whole answer is replaced,
          // status and headers included. The new text is built from the old path before the
          // assignment clears it.
          if (FAILED(opened)) {
            answer = FileResponse{
                500, "Internal Server Error", "Content-Type: text/plain; charset=utf-8",
                functions::failure_prefix("cannot read", *answer.stream_path) + hresult_text(opened),
                std::nullopt};
          }
        }
        // Reached without a stream for an answer held in memory and for the error just made.
        if (!stream) stream = memory_stream(answer.body);
        put_response(environment.get(), args.get(), stream.get(), answer.status, answer.reason,
                     answer.headers);
        // Has to come after the response is put, and on every path: until then the page's request
        // stays pending.
        deferral->Complete();
      });
}

// Registers the handlers of one view. They hold the window weakly, because the window comes to own
// the view and a strong reference would keep both alive in a circle. Each handler therefore locks
// first and copes with a window that has gone. The token is overwritten each time, as no handler
// is removed one by one.
void wire_events(Runtime& runtime, const std::shared_ptr<WinWindow>& window, ICoreWebView2* view) {
  std::weak_ptr<WinWindow> weak = window;
  EventRegistrationToken token{};
  view->add_NavigationStarting(callback<ICoreWebView2NavigationStartingEventHandler>(
                                   IID_ICoreWebView2NavigationStartingEventHandler,
                                   [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) {
                                     if (auto w = weak.lock()) w->on_navigation_starting();
                                     return S_OK;
                                   })
                                   .get(),
                               &token);
  view->add_ContentLoading(callback<ICoreWebView2ContentLoadingEventHandler>(
                               IID_ICoreWebView2ContentLoadingEventHandler,
                               [weak](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) {
                                 // The event's arguments do not carry the address, so it is asked
                                 // of the view, which already names the new document at this
                                 // point.
                                 LPWSTR source = nullptr;
                                 sender->get_Source(&source);
                                 if (auto w = weak.lock()) w->on_content_loading(taken_text(source));
                                 return S_OK;
                               })
                               .get(),
                           &token);
  view->add_NavigationCompleted(callback<ICoreWebView2NavigationCompletedEventHandler>(
                                    IID_ICoreWebView2NavigationCompletedEventHandler,
                                    [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                                      if (auto w = weak.lock()) w->on_navigation_completed();
                                      return S_OK;
                                    })
                                    .get(),
                                &token);
  view->add_WebMessageReceived(callback<ICoreWebView2WebMessageReceivedEventHandler>(
                                   IID_ICoreWebView2WebMessageReceivedEventHandler,
                                   [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                                     LPWSTR source = nullptr, text = nullptr;
                                     // The source comes from the message's own arguments, not from
                                     // the view, which may have moved on to another page by now.
                                     // The gate compares it with the admitted page.
                                     args->get_Source(&source);
                                     const std::string from = taken_text(source);
                                     // Not a string: no message of the bridge.
                                     if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
                                     const std::string body = taken_text(text);
                                     if (auto w = weak.lock()) w->on_web_message(from, body);
                                     return S_OK;
                                   })
                                   .get(),
                               &token);
  // WebResourceRequested is raised only for addresses that match a filter, so both origins need
  // one before the handler can answer them.
  view->AddWebResourceRequestedFilter(std::wstring(embedded_filter).c_str(),
                                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  // A file shown in a frame of the page too: the older filter does not see every frame's requests.
  if (auto view22 = ComPtr<ICoreWebView2>::retain(view).as<ICoreWebView2_22>(IID_ICoreWebView2_22)) {
    view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
        std::wstring(local_file_filter).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  } else {
    view->AddWebResourceRequestedFilter(std::wstring(local_file_filter).c_str(),
                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  view->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [weak, &runtime](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            ComPtr<ICoreWebView2WebResourceRequest> request;
            if (FAILED(args->get_Request(request.put()))) return S_OK;
            LPWSTR uri = nullptr;
            request->get_Uri(&uri);
            const std::string url = taken_text(uri);
            // The two origins are distinct, so at most one branch answers. With the window gone no
            // response is put and the request is left to the runtime.
            auto w = weak.lock();
            if (w && is_file_request(url)) {
              serve_file(runtime.environment.get(), *w, args, request.get(), url);
            } else if (w && url.starts_with(embedded_origin)) {
              respond(runtime.environment.get(), args, w->on_embedded_request(url));
            }
            return S_OK;
          })
          .get(),
      &token);
  view->add_NewWindowRequested(callback<ICoreWebView2NewWindowRequestedEventHandler>(
                                   IID_ICoreWebView2NewWindowRequestedEventHandler,
                                   [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                     LPWSTR uri = nullptr;
                                     args->get_Uri(&uri);
                                     auto w = weak.lock();
                                     // Handled with no new window given: none opens.
                                     if (!w || !w->on_new_window_requested(taken_text(uri)))
                                       args->put_Handled(TRUE);
                                     return S_OK;
                                   })
                                   .get(),
                               &token);
  // A runtime without this interface raises no download event here, and its downloads then follow
  // its own default handling.
  if (auto view4 = ComPtr<ICoreWebView2>::retain(view).as<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    view4->add_DownloadStarting(
        callback<ICoreWebView2DownloadStartingEventHandler>(
            IID_ICoreWebView2DownloadStartingEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
              ComPtr<ICoreWebView2DownloadOperation> download;
              LPWSTR uri = nullptr;
              if (SUCCEEDED(args->get_DownloadOperation(download.put()))) download->get_Uri(&uri);
              auto w = weak.lock();
              // The window is asked first, by the download's address; if that could not be read,
              // it gets an empty one. A missing window counts as a refusal.
              if (!w || !w->on_download_starting(taken_text(uri))) {
                args->put_Cancel(TRUE);
                return S_OK;
              }
              // Asked in the user's download folder, under a name with no
              // folder part and no leading dot; the dialog confirms a
              // replacement; cancelled, nothing is written.
              LPWSTR proposed = nullptr;
              args->get_ResultFilePath(&proposed);
              // Only the file name goes through the rule, and it is then put back under the
              // proposed folder: for "C:\Downloads\report.pdf" the folder is kept and "report.pdf"
              // is checked.
              const auto where = path_from_utf8(taken_text(proposed));
              const auto name = functions::download_file_name(path_to_utf8(where.filename()));
              functions::FileDialogOptions options;
              options.save = true;
              options.default_path = path_to_utf8(where.parent_path() / path_from_utf8(name));
              const Json chosen = show_file_dialog(w->hwnd(), options);
              // A save dialog gives a string only when a path was chosen; null stands for
              // cancelling and for a dialog that failed, and both cancel the download.
              if (!chosen.is_string()) {
                args->put_Cancel(TRUE);
                return S_OK;
              }
              args->put_ResultFilePath(windows::to_wide(chosen.get<std::string>()).c_str());
              return S_OK;
            })
            .get(),
        &token);
  }
  // Runs in each new document before the page's own scripts. It is added before the view is
  // attached, so before the window can navigate it, though the call itself completes
  // asynchronously.
  view->AddScriptToExecuteOnDocumentCreated(windows::to_wide(window->document_script()).c_str(), nullptr);
}

void attach_parked(Runtime& runtime) {
  // The list is moved out first, so that the loop does not run over a list that changes if
  // attaching a window leads to another one being parked. The content of a window already gone is
  // dropped.
  auto parked = std::move(runtime.parked);
  runtime.parked.clear();
  for (auto& [weak, content] : parked) {
    if (auto window = weak.lock()) window->attach(std::move(content));
  }
}

// The service workers and Cache Storage of earlier runs would serve old pages of the server.
void clear_stored_data(Runtime& runtime, ICoreWebView2* view) {
  // Set before the asynchronous call, so that a controller finished in the meantime is only
  // parked.
  runtime.clearing = true;
  auto view13 = ComPtr<ICoreWebView2>::retain(view).as<ICoreWebView2_13>(IID_ICoreWebView2_13);
  ComPtr<ICoreWebView2Profile> profile;
  if (view13) view13->get_Profile(profile.put());
  auto profile2 = profile.as<ICoreWebView2Profile2>(IID_ICoreWebView2Profile2);
  // Runs on every way out of this function or from the completion handler; without it the parked
  // windows would stay empty.
  auto done = [&runtime] {
    runtime.cleared = true;
    attach_parked(runtime);
  };
  // An older runtime cannot clear by kind. The windows are then attached with the stored data left
  // as it is.
  if (!profile2) return done();
  const auto kinds = static_cast<COREWEBVIEW2_BROWSING_DATA_KINDS>(
      COREWEBVIEW2_BROWSING_DATA_KINDS_SERVICE_WORKERS | COREWEBVIEW2_BROWSING_DATA_KINDS_CACHE_STORAGE);
  // The handler ignores the result: a failed clearing still lets the windows go on.
  const HRESULT started =
      profile2->ClearBrowsingData(kinds, callback<ICoreWebView2ClearBrowsingDataCompletedHandler>(
                                             IID_ICoreWebView2ClearBrowsingDataCompletedHandler,
                                             [done](HRESULT) {
                                               done();
                                               return S_OK;
                                             })
                                             .get());
  // Clearing did not begin, so the windows are not left waiting for its completion.
  if (FAILED(started)) done();
}

// Needs the environment and a live window handle. The controller arrives later through the
// handler, by which time the window may have been closed.
void make_controller(Runtime& runtime, const std::shared_ptr<WinWindow>& window) {
  std::weak_ptr<WinWindow> weak = window;
  runtime.environment->CreateCoreWebView2Controller(
      window->hwnd(), callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                          [weak, &runtime](HRESULT result, ICoreWebView2Controller* made) {
                            auto w = weak.lock();
                            // A null handle means that the window was closed while its controller
                            // was being made.
                            if (!w || w->hwnd() == nullptr) return S_OK;
                            if (FAILED(result) || made == nullptr) {
                              runtime.on_failure("the web view of window \"" + w->label() +
                                                 "\" could not be made (" + hresult_text(result) + ")");
                              return S_OK;
                            }
                            auto controller = ComPtr<ICoreWebView2Controller>::retain(made);
                            ComPtr<ICoreWebView2> view;
                            controller->get_CoreWebView2(view.put());
                            if (!view) return S_OK;
                            // The handlers are in place before the window gets the content and can
                            // navigate, so the first page's events and requests are not missed.
                            wire_events(runtime, w, view.get());
                            auto content = std::make_unique<RuntimeContent>(controller, view);
                            // The comma makes one statement of attaching the content and returning
                            // S_OK.
                            if (runtime.cleared) return w->attach(std::move(content)), S_OK;
                            // Parked before clearing starts, because clear_stored_data may finish
                            // at once and attach what is parked; the other order would leave this
                            // window out.
                            runtime.parked.emplace_back(w, std::move(content));
                            // Clearing needs a view to reach the profile, so it is the first view
                            // made that starts it.
                            if (!runtime.clearing) clear_stored_data(runtime, view.get());
                            return S_OK;
                          })
                          .get());
}

}  // namespace

void start_runtime(WinApp& app, const RuntimeLoader& loader, const std::filesystem::path& user_data_folder,
                   std::function<void(const std::string&)> on_failure) {
  // Lives as long as the application: the runtime calls back into it until the process ends.
  auto* runtime = new Runtime{app, {}, false, false, {}, {}, std::move(on_failure)};
  // Installed before the environment is asked for, so windows opened in the meantime are queued.
  // They are held weakly, and one closed before the environment arrives is skipped.
  app.set_content_factory([runtime](const std::shared_ptr<WinWindow>& window) {
    if (runtime->environment) return make_controller(*runtime, window);
    runtime->waiting.push_back(window);
  });
  // The null arguments leave the browser folder and the options at their defaults, so the
  // installed runtime is used.
  const HRESULT started = loader.create_environment(
      nullptr, user_data_folder.c_str(), nullptr,
      callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [runtime](HRESULT result, ICoreWebView2Environment* environment) {
            if (FAILED(result) || environment == nullptr) {
              runtime->on_failure("the WebView2 environment could not be made (" + hresult_text(result) +
                                  ")");
              return S_OK;
            }
            // Stored before the waiting windows are served, since make_controller uses it. A
            // reference is kept because the pointer is only lent to the handler.
            runtime->environment = ComPtr<ICoreWebView2Environment>::retain(environment);
            auto waiting = std::move(runtime->waiting);
            runtime->waiting.clear();
            for (auto& weak : waiting) {
              if (auto window = weak.lock()) make_controller(*runtime, window);
            }
            return S_OK;
          })
          .get());
  // This is a failure to start at all; one that shows up later is reported by the handler above.
  if (FAILED(started))
    runtime->on_failure("the WebView2 environment could not be started (" + hresult_text(started) + ")");
}

}  // namespace ulvetra::shell::webview2
