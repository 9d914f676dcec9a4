#pragma once
// The shared application state: one value per type, registered once and found again by type
// from any thread.
#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace ulvetra::shell {

class AppState {
 public:
  // Registers the value; false when a value of that type is already registered.
  template <class T>
  bool manage(T value) {
    std::lock_guard guard(lock_);
    return values_.emplace(std::type_index(typeid(T)), std::make_shared<T>(std::move(value))).second;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard guard(lock_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex lock_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace ulvetra::shell
