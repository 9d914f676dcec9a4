// A WebView2Loader.dll for the host's tests under Wine, where no WebView2 Runtime can run: it
// names a runtime version, and its environment never arrives, so the host's windows and menus
// stand as they are before any page loads. ULVETRA_FAKE_RUNTIME=absent makes it report no runtime,
// =failing makes the environment fail a second after it was asked for, as the runtime reports it:
// on the caller's thread, from its message loop.
#include <windows.h>

#include <cwchar>

#include "WebView2.h"

namespace {

ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* pending = nullptr;

bool mode_is(const wchar_t* wanted) {
  wchar_t mode[16] = L"";
  GetEnvironmentVariableW(L"ULVETRA_FAKE_RUNTIME", mode, 16);
  return std::wcscmp(mode, wanted) == 0;
}

void CALLBACK fail_environment(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (pending == nullptr) return;
  pending->Invoke(E_FAIL, nullptr);
  pending->Release();
  pending = nullptr;
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (version == nullptr) return E_POINTER;
  *version = nullptr;
  if (mode_is(L"absent")) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const wchar_t text[] = L"0.0.0.0 fake";
  *version = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof text));
  if (*version == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(*version, text, sizeof text / sizeof(wchar_t));
  return S_OK;
}

// The handler is kept, and never called unless the environment is to fail.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  handler->AddRef();
  pending = handler;
  if (mode_is(L"failing")) SetTimer(nullptr, 0, 1000, fail_environment);
  return S_OK;
}
}
