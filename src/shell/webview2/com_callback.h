#pragma once
// A COM object for one of WebView2's handler interfaces, its Invoke a std::function: mingw-w64
// has no WRL, and the host needs only these small, reference-counted callbacks.
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace ulvetra::shell::webview2 {

template <class Method>
struct invoke_signature;
template <class I, class... A>
struct invoke_signature<HRESULT (STDMETHODCALLTYPE I::*)(A...)> {
  using function = std::function<HRESULT(A...)>;
  template <class Self>
  struct base : I {
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return static_cast<Self*>(this)->fn_(args...); }
  };
};

template <class I>
class Callback final : public invoke_signature<decltype(&I::Invoke)>::template base<Callback<I>> {
 public:
  using Function = typename invoke_signature<decltype(&I::Invoke)>::function;
  Callback(const IID& iid, Function fn) : iid_(iid), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  template <class>
  friend struct invoke_signature<decltype(&I::Invoke)>::base;
  const IID& iid_;
  Function fn_;
  std::atomic<ULONG> refs_{1};
};

// Holds one reference and releases it: for interfaces handed back by the runtime.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {}
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr& operator=(ComPtr other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() {
    if (p_) p_->Release();
  }
  static ComPtr retain(T* p) {
    if (p) p->AddRef();
    return ComPtr(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() {
    *this = ComPtr();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }
  template <class U>
  ComPtr<U> as(const IID& iid) const {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A new handler, held by the returned pointer: the runtime takes its own reference when given it.
template <class I, class F>
ComPtr<I> callback(const IID& iid, F&& fn) {
  return ComPtr<I>(new Callback<I>(iid, typename Callback<I>::Function(std::forward<F>(fn))));
}

}  // namespace ulvetra::shell::webview2
