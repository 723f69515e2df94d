// Buffers kept for the process between exports, so that a repeated export writes into pages
// already in memory rather than fresh ones: a fresh page costs tens of microseconds on some
// virtual machines, and Wine's heap gives large freed blocks back to the system.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvale::detail {

// Up to kKept buffers of any movable kind, given back by one export and taken by the next.
template <class Buffer, std::size_t kKept>
class KeptBuffers {
 public:
  KeptBuffers() { kept_.reserve(kKept); }  // so that Give never allocates

  // A kept buffer, or an empty one when none is kept.
  Buffer Take() {
    const std::lock_guard lock(mutex_);
    if (kept_.empty()) return Buffer{};
    Buffer buffer = std::move(kept_.back());
    kept_.pop_back();
    return buffer;
  }
  // Keeps `buffer` when there is room; frees it otherwise.
  void Give(Buffer buffer) noexcept {
    const std::lock_guard lock(mutex_);
    if (kept_.size() < kKept) kept_.push_back(std::move(buffer));
  }

 private:
  std::mutex mutex_;
  std::vector<Buffer> kept_;
};

}  // namespace quorvale::detail
