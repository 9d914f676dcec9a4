// A WebView2Loader.dll for the host's tests under Wine, where no WebView2 Runtime can run: it
// names a runtime version, and its environment never arrives, so the host's windows and menus
// stand as they are before any page loads. ULVETRA_FAKE_RUNTIME=absent makes it report no runtime.
#include <windows.h>

#include <cwchar>

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  wchar_t mode[16] = L"";
  GetEnvironmentVariableW(L"ULVETRA_FAKE_RUNTIME", mode, 16);
  if (version == nullptr) return E_POINTER;
  *version = nullptr;
  if (std::wcscmp(mode, L"absent") == 0) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const wchar_t text[] = L"0.0.0.0 fake";
  *version = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof text));
  if (*version == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(*version, text, sizeof text / sizeof(wchar_t));
  return S_OK;
}

// The handler is kept, never called: the environment is still being made.
__declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR, void*, IUnknown* handler) {
  if (handler != nullptr) handler->AddRef();
  return S_OK;
}
}
