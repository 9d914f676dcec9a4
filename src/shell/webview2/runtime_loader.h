#pragma once
// WebView2Loader.dll, loaded at run time from the executable's folder: without it, or without an
// installed runtime, the host reports an error instead of failing to start.
#include <windows.h>

#include <filesystem>
#include <string>

#include "WebView2.h"
#include "platform/result.h"

namespace ulvetra::shell::webview2 {

inline constexpr const wchar_t* loader_dll_name = L"WebView2Loader.dll";

struct RuntimeLoader {
  using CreateEnvironment =
      HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  HMODULE module = nullptr;
  CreateEnvironment create_environment = nullptr;
  BrowserVersion browser_version = nullptr;
};

// The loader beside the executable, with the two entry points the host calls.
Result<RuntimeLoader> load_runtime_loader(const std::filesystem::path& folder);
// The version of the installed WebView2 Runtime; an error when none is installed.
Result<std::string> installed_runtime_version(const RuntimeLoader& loader);

}  // namespace ulvetra::shell::webview2
