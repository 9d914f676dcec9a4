#include "platform/memory.h"

#include <windows.h>

namespace ulvetra {

std::size_t page_size() {
  static const std::size_t size = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwPageSize);
  }();
  return size;
}

void discard_pages(void* data, std::size_t size) {
  const PageSpan pages = whole_pages(data, size, page_size());
  // The pages stay committed, their contents no longer of interest: the system takes their frames
  // back without writing them out. A failure leaves them as they were.
  if (pages.count > 0)
    VirtualAlloc(reinterpret_cast<void*>(pages.first), pages.count * page_size(), MEM_RESET, PAGE_READWRITE);
}

}  // namespace ulvetra
