// Zero-filled memory from the system's demand-zero pages (see zeroed_memory.h).
#include "zeroed_memory.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quorvale::detail {

#if defined(_WIN32)
// Blocks from this size on come straight from VirtualAlloc, whose committed pages are zero and
// materialise on first touch; the C runtime's calloc may clear them itself, in one go.
constexpr std::size_t kPagesFrom = 64 * 1024;
#endif

void* AllocateZeroed(std::size_t bytes) noexcept {
#if defined(_WIN32)
  if (bytes >= kPagesFrom) return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#endif
  return std::calloc(bytes, 1);  // large blocks: fresh pages from the system, natively
}

void FreeZeroed(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr) return;
#if defined(_WIN32)
  if (bytes >= kPagesFrom) {
    VirtualFree(memory, 0, MEM_RELEASE);
    return;
  }
#else
  (void)bytes;
#endif
  std::free(memory);
}

}  // namespace quorvale::detail
