#pragma once
// Memory a process no longer reads, handed back to the system before its buffer is freed.
#include <cstddef>
#include <cstdint>

namespace ulvetra {

// The whole pages of `page` bytes inside [data, data + size): {first, count}; count is 0 when the
// span holds none. Bytes of a page the span only partly covers are never in it.
struct PageSpan {
  std::uintptr_t first = 0;
  std::size_t count = 0;
};
inline PageSpan whole_pages(const void* data, std::size_t size, std::size_t page) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + size) / page * page;
  if (size == 0 || end <= first) return {};
  return {first, static_cast<std::size_t>(end - first) / page};
}

// The whole pages inside [data, data + size) of a buffer that stays allocated are given back to
// the system: their bytes are lost (on Linux they read as zeros), the rest of the buffer is kept.
// For the part of a large buffer that has been handed on and will not be read again.
void discard_pages(void* data, std::size_t size);

// The size of a page of memory.
std::size_t page_size();

}  // namespace ulvetra
