// Zero-filled memory that costs nothing until it is used: the system hands out its pages,
// zeroed, as they are first touched, so allocating a large block never stalls the caller.
#pragma once

#include <cstddef>

namespace quorvale::detail {

// `bytes` zero bytes, or nullptr when there is no memory.
void* AllocateZeroed(std::size_t bytes) noexcept;
// Gives back what AllocateZeroed(bytes) returned (nullptr is ignored).
void FreeZeroed(void* memory, std::size_t bytes) noexcept;

}  // namespace quorvale::detail
