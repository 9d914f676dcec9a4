/*
 * Answers the calls a page makes to the host. A call's name is looked up first, then the
 * engine-neutral host functions are offered the call, and what they leave goes to the Win32 part
 * here: dialogs, links, window and monitor queries, and events. Results return through the call's
 * Reply as JSON, at once or, for dialogs, from a task posted to the UI thread.
 */
#include "page_functions.h"

#include <shellapi.h>
#include <shobjidl.h>

#include "file_requests.h"
#include "page_gate.h"
#include "platform/windows/wide.h"
#include "shell/functions/call_args.h"
#include "shell/functions/dialog_options.h"
#include "shell/functions/link_rule.h"
#include "shell/functions/page_members.h"
#include "ui_thread.h"
#include "win_app.h"
#include "win_window.h"

namespace ulvetra::shell::webview2 {

namespace {

using functions::FileDialogOptions;
using functions::MessageButtons;
using functions::MessageDialogOptions;
using functions::MessageKind;
using functions::PageMember;

Json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
Json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }

// The system's app theme: dark when apps are asked not to use the light one.
bool system_theme_dark() {
  // Light is the preset, so a missing or unreadable value counts as the light theme.
  DWORD light = 1, size = sizeof(light);
  const LSTATUS read =
      RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return read == ERROR_SUCCESS && light == 0;
}

// The link goes to the system as one document to open, never through a command line of ours.
void open_link(WinWindow& window, const Json& args, const Reply& reply) {
  auto link = functions::CallArgs("system.openLink", args).text(0, "url");
  if (!link) return reply.reject(link.error());
  // A local-file URL is https here, but it is the page's capability, never the system's to open.
  if (!functions::link_may_open(*link) || origin_of(*link) == local_file_origin)
    return reply.reject(functions::refused_link_text(*link));
  const std::wstring target = windows::to_wide(*link);
  // ShellExecuteW reports success by a value above 32; anything else is an error code, which goes
  // into the rejection, such as 2 for a file not found.
  const auto code = reinterpret_cast<INT_PTR>(
      ShellExecuteW(window.hwnd(), L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (code > 32) return reply.resolve(Json());
  reply.reject("system.openLink could not open " + to_compact_json(Json(*link)) + ": error " +
               std::to_string(code));
}

// Holds one COM reference and releases it at the end of the scope, on early returns too. The
// address of p is handed out as an output parameter, so p must still be null then, or the earlier
// reference would be lost.
template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p != nullptr) p->Release();
  }
};

std::string path_of(IShellItem* item) {
  // A null item, or one without a file system path, gives an empty string. The shell allocates the
  // name, so it is freed here once converted.
  PWSTR name = nullptr;
  if (item == nullptr || FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) return {};
  std::string path = windows::to_utf8(name);
  CoTaskMemFree(name);
  return path;
}

}  // namespace

// The system's file dialogs, modal to the page's window; their loop keeps the UI thread's other
// work going while they are up.
Json show_file_dialog(HWND owner, const FileDialogOptions& options) {
  Released<IFileDialog> dialog;
  const CLSID& cls = options.save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog;
  const IID& iid = options.save ? IID_IFileSaveDialog : IID_IFileOpenDialog;
  if (FAILED(CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&dialog.p))))
    return Json();
  FILEOPENDIALOGOPTIONS flags = 0;
  // Starts from the dialog's own default flags, which SetOptions would otherwise replace.
  dialog.p->GetOptions(&flags);
  // Limits the choice to items with a file system path, the only form path_of can return.
  flags |= FOS_FORCEFILESYSTEM;
  if (options.save) flags |= FOS_OVERWRITEPROMPT;
  if (options.multiple && !options.save) flags |= FOS_ALLOWMULTISELECT;
  if (options.directory && !options.save) flags |= FOS_PICKFOLDERS;
  dialog.p->SetOptions(flags);
  if (options.title) dialog.p->SetTitle(windows::to_wide(*options.title).c_str());
  // The table below points into these strings, so both lists are complete before it is built: a
  // later push_back could move the strings and leave its pointers dangling.
  std::vector<std::wstring> names, patterns;
  for (const auto& filter : options.filters) {
    std::wstring pattern;
    for (const auto& extension : filter.extensions) {
      if (!pattern.empty()) pattern += L";";
      // Extensions "png" and "jpg" give "*.png;*.jpg"; a lone "*" gives "*.*".
      pattern += extension == "*" ? L"*.*" : L"*." + windows::to_wide(extension);
    }
    names.push_back(windows::to_wide(filter.name));
    patterns.push_back(pattern);
  }
  std::vector<COMDLG_FILTERSPEC> table;
  for (size_t i = 0; i < names.size(); ++i) table.push_back({names[i].c_str(), patterns[i].c_str()});
  if (!table.empty()) dialog.p->SetFileTypes(static_cast<UINT>(table.size()), table.data());
  if (options.default_path) dialog.p->SetFileName(windows::to_wide(*options.default_path).c_str());
  // Blocks until the user is done. Cancelling is reported as a failure code too, so it gives null
  // just as an error does.
  if (FAILED(dialog.p->Show(owner))) return Json();
  // A multiple choice is answered with an array even for a single file; it is empty if the results
  // cannot be read.
  if (options.multiple && !options.save) {
    Released<IFileOpenDialog> open;
    Released<IShellItemArray> items;
    Json paths = Json::array();
    if (SUCCEEDED(dialog.p->QueryInterface(IID_IFileOpenDialog, reinterpret_cast<void**>(&open.p))) &&
        SUCCEEDED(open.p->GetResults(&items.p))) {
      DWORD count = 0;
      items.p->GetCount(&count);
      for (DWORD i = 0; i < count; ++i) {
        Released<IShellItem> item;
        if (SUCCEEDED(items.p->GetItemAt(i, &item.p))) paths.push_back(path_of(item.p));
      }
    }
    return paths;
  }
  Released<IShellItem> item;
  if (FAILED(dialog.p->GetResult(&item.p))) return Json();
  const std::string path = path_of(item.p);
  return path.empty() ? Json() : Json(path);
}

namespace {

Json show_message_dialog(HWND owner, const MessageDialogOptions& options) {
  UINT flags = MB_APPLMODAL;
  switch (options.kind) {
    case MessageKind::info:
      flags |= MB_ICONINFORMATION;
      break;
    case MessageKind::warning:
      flags |= MB_ICONWARNING;
      break;
    case MessageKind::error:
      flags |= MB_ICONERROR;
      break;
  }
  switch (options.buttons) {
    case MessageButtons::ok:
      flags |= MB_OK;
      break;
    case MessageButtons::yes_no:
      flags |= MB_YESNO;
      break;
    case MessageButtons::ok_cancel:
      flags |= MB_OKCANCEL;
      break;
  }
  const std::wstring text = windows::to_wide(options.text);
  const std::wstring title = windows::to_wide(options.title.value_or(""));
  const int answer = MessageBoxW(owner, text.c_str(), title.c_str(), flags);
  // A plain OK box has no choice to report and answers null. The other two answer true only for
  // the confirming button, so No, Cancel or a box that could not be shown give false.
  switch (options.buttons) {
    case MessageButtons::ok:
      return Json();
    case MessageButtons::yes_no:
      return answer == IDYES;
    case MessageButtons::ok_cancel:
      return answer == IDOK;
  }
  return Json();
}

void answer_engine_member(WinApp& app, WinWindow& window, const PageMember& member, const Json& args,
                          const Reply& reply) {
  const std::string name = member.full_name();
  if (member.group == "dialog") {
    if (member.name == "open" || member.name == "save") {
      auto options = functions::read_file_dialog_options(name, args);
      if (!options) return reply.reject(options.error());
      // After this message: the dialog's own loop must not run inside the runtime's event.
      return post_to_ui([weak = window.weak_from_this(), options = *options, reply] {
        // The task holds its own copy of the options and only a weak reference to the window,
        // which may close before the task runs; the answer is then null, as for a cancelled
        // dialog.
        auto self = weak.lock();
        reply.resolve(self && self->hwnd() ? show_file_dialog(self->hwnd(), options) : Json());
      });
    }
    auto options = functions::read_message_dialog_options(name, args);
    if (!options) return reply.reject(options.error());
    return post_to_ui([weak = window.weak_from_this(), options = *options, reply] {
      // Unlike the file dialog, the message is still shown when the window has gone, without an
      // owner.
      auto self = weak.lock();
      reply.resolve(show_message_dialog(self ? self->hwnd() : nullptr, options));
    });
  }
  if (name == "window.state") return reply.resolve(window_state(window.hwnd()));
  if (name == "window.monitors") return reply.resolve(monitors_json());
  if (name == "system.openLink") return open_link(window, args, reply);
  if (name == "event.emit") {
    auto event = functions::CallArgs(name, args).text(0, "event");
    if (!event) return reply.reject(event.error());
    app.broadcast(*event, to_compact_json(args.size() > 1 ? args[1] : Json()));
    return reply.resolve(Json());
  }
  reply.reject(functions::unknown_member_text(name));
}

// Called by EnumDisplayMonitors for each monitor, with data pointing at the list of monitors_json.
// TRUE keeps the enumeration going, so a monitor that cannot be queried is left out without losing
// the rest.
BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto& list = *reinterpret_cast<Json*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const UINT dpi = GetDpiForSystem();
  // These are virtual-screen coordinates: a monitor 1920 wide directly to the left of the primary
  // one has its left edge at -1920.
  const RECT& area = info.rcMonitor;
  list.push_back({
      {"name", windows::to_utf8(info.szDevice)},
      {"size", size_json(area.right - area.left, area.bottom - area.top)},
      {"position", position_json(area.left, area.top)},
      {"scaleFactor", dpi / 96.0},
      {"primary", (info.dwFlags & MONITORINFOF_PRIMARY) != 0},
  });
  return TRUE;
}

}  // namespace

Json window_state(HWND window) {
  RECT inner{}, outer{};
  GetClientRect(window, &inner);
  GetWindowRect(window, &outer);
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  const int length = GetWindowTextLengthW(window);
  // GetWindowTextW also writes a terminating null, so the buffer is one longer than the text and
  // is cut back afterwards.
  std::wstring title(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(window, title.data(), length + 1);
  title.resize(static_cast<size_t>(length));
  // WS_CAPTION is made of two style bits, so the whole mask is compared: a window with only
  // WS_BORDER is not decorated. The scale factor is the DPI over 96, so 144 gives 1.5.
  return {
      {"innerSize", size_json(inner.right - inner.left, inner.bottom - inner.top)},
      {"outerSize", size_json(outer.right - outer.left, outer.bottom - outer.top)},
      {"position", position_json(outer.left, outer.top)},
      {"scaleFactor", GetDpiForWindow(window) / 96.0},
      {"maximized", IsZoomed(window) != FALSE},
      {"minimized", IsIconic(window) != FALSE},
      {"fullscreen", false},
      {"focused", GetForegroundWindow() == window},
      {"decorated", (style & WS_CAPTION) == WS_CAPTION},
      {"resizable", (style & WS_THICKFRAME) != 0},
      {"visible", IsWindowVisible(window) != FALSE},
      {"title", windows::to_utf8(title)},
      {"theme", system_theme_dark() ? "dark" : "light"},
  };
}

Json monitors_json() {
  Json list = Json::array();
  EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list));
  return list;
}

void answer_page_function(WinApp& app, WinWindow& window, const std::string& name, const Json& args,
                          Reply reply) {
  const PageMember* member = functions::find_host_call(name);
  if (member == nullptr) return reply.reject(functions::unknown_member_text(name));
  // A false return has to mean that the reply was left alone, since the engine part then settles
  // it.
  if (app.host_functions().answer(*member, args, reply)) return;
  answer_engine_member(app, window, *member, args, reply);
}

}  // namespace ulvetra::shell::webview2
