// Zero-filled memory that costs nothing until it is used: the system hands out its pages,
// zeroed, as they are first touched, so allocating a large block never stalls the caller.
// Giving a large block back costs time in proportion to the pages it used, so it can be given
// back a part at a time.
#pragma once

#include <cstddef>

namespace quorvale::detail {

// `bytes` zero bytes, or nullptr when there is no memory.
void* AllocateZeroed(std::size_t bytes) noexcept;
// Gives the whole pages inside [offset, offset + length) of a block from AllocateZeroed(bytes)
// back to the system; the block must not be read there again. Smaller blocks keep their memory
// until FreeZeroed.
void ReleaseZeroedPart(void* memory, std::size_t bytes, std::size_t offset, std::size_t length) noexcept;
// Gives back what AllocateZeroed(bytes) returned (nullptr is ignored), parts given back or not.
void FreeZeroed(void* memory, std::size_t bytes) noexcept;

}  // namespace quorvale::detail
