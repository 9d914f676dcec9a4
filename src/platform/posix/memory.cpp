#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace ulvetra {

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

void discard_pages(void* data, std::size_t size) {
  const PageSpan pages = whole_pages(data, size, page_size());
  // Private memory: the pages are freed at once and read as zeros afterwards. A failure leaves
  // them as they were, which costs memory but nothing else.
  if (pages.count > 0)
    ::madvise(reinterpret_cast<void*>(pages.first), pages.count * page_size(), MADV_DONTNEED);
}

}  // namespace ulvetra
