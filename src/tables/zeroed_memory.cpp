// Zero-filled memory from the system's demand-zero pages (see zeroed_memory.h).
#include "zeroed_memory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quorvale::detail {
namespace {

// Blocks from this size on come straight from the system's pages (VirtualAlloc, mmap), whose
// pages are zero and materialise on first touch; the C runtime's calloc may clear them itself
// in one go, and it cannot give back part of a block.
constexpr std::size_t kPagesFrom = 64 * 1024;
std::size_t PageSize() noexcept {
#if defined(_WIN32)
  static const std::size_t page = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwPageSize);
  }();
#else
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
  return page;
}

}  // namespace

void* AllocateZeroed(std::size_t bytes) noexcept {
  if (bytes >= kPagesFrom) {
#if defined(_WIN32)
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
#endif
  }
  return new (std::nothrow) unsigned char[bytes]();  // through the program's allocator
}

void ReleaseZeroedPart(void* memory, std::size_t bytes, std::size_t offset, std::size_t length) noexcept {
  if (memory == nullptr || bytes < kPagesFrom || offset >= bytes) return;
  if (length > bytes - offset) length = bytes - offset;
  // The whole pages inside the range; the block itself starts on a page.
  const std::size_t page = PageSize();
  const std::size_t begin = (offset + page - 1) / page * page;
  const std::size_t end = (offset + length) / page * page;
  if (begin >= end) return;
  char* const at = static_cast<char*>(memory) + begin;
#if defined(_WIN32)
  VirtualFree(at, end - begin, MEM_DECOMMIT);
#else
  madvise(at, end - begin, MADV_DONTNEED);
#endif
}

void FreeZeroed(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr) return;
  if (bytes >= kPagesFrom) {
#if defined(_WIN32)
    VirtualFree(memory, 0, MEM_RELEASE);
#else
    munmap(memory, bytes);  // parts already unmapped are no error
#endif
    return;
  }
  delete[] static_cast<unsigned char*>(memory);
}

}  // namespace quorvale::detail
