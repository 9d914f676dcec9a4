/*
 * Loads the WebView2 loader DLL from a given folder, resolves its two entry points, and asks
 * through one of them which runtime is installed. load_runtime_loader must succeed first, since
 * installed_runtime_version calls the resolved pointer without checking it. Both hand a failure
 * back as a Result with a readable text.
 */
#include "runtime_loader.h"

#include <cstdio>

#include "platform/windows/wide.h"

namespace ulvetra::shell::webview2 {

namespace {

// HRESULT is signed, so the cast keeps the bit pattern for %lX: -2147024894 prints as 0x80070002,
// eleven bytes with the terminator.
std::string hresult_text(HRESULT code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return hex;
}

}  // namespace

Result<RuntimeLoader> load_runtime_loader(const std::filesystem::path& folder) {
  const std::filesystem::path dll = folder / loader_dll_name;
  // By its full path only: a DLL of that name elsewhere on the search path is never taken.
  HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    return fail(windows::to_utf8(dll.wstring()) + " could not be loaded (error " +
                std::to_string(GetLastError()) + ")");
  }
  RuntimeLoader loader{module, nullptr, nullptr};
  loader.create_environment = reinterpret_cast<RuntimeLoader::CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.browser_version = reinterpret_cast<RuntimeLoader::BrowserVersion>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  // Both pointers or neither: on success the module stays loaded, because the pointers lead into
  // it.
  if (loader.create_environment == nullptr || loader.browser_version == nullptr) {
    FreeLibrary(module);
    return fail(windows::to_utf8(dll.wstring()) + " lacks the WebView2 loader's entry points");
  }
  return loader;
}

Result<std::string> installed_runtime_version(const RuntimeLoader& loader) {
  LPWSTR version = nullptr;
  // The null folder asks for the installed runtime; the string comes back in COM task memory,
  // which the caller must free.
  const HRESULT code = loader.browser_version(nullptr, &version);
  if (FAILED(code) || version == nullptr) {
    if (version != nullptr) CoTaskMemFree(version);
    return fail("no WebView2 Runtime is installed (" + hresult_text(code) + ")");
  }
  std::string text = windows::to_utf8(version);
  CoTaskMemFree(version);
  return text;
}

}  // namespace ulvetra::shell::webview2
