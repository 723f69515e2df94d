// Where the parts of a split end. n entries cut into p contiguous parts of table order: every
// part gets q = n / p entries, and part 0 also takes the remainder r = n - q * p. So part 0
// ends at q + r and each later part q entries further on; the last part ends at n.
//
// A pure value: nothing is stored per part, so any part count (up to the largest signed 32-bit
// one) costs the same. End(k) = n - (p - 1 - k) * q stays within 0..n, so nothing overflows.
#pragma once

#include <cstddef>

namespace quorvale {

class SplitBounds {
 public:
  // `parts` must be at least 1.
  constexpr SplitBounds(std::size_t entries, std::size_t parts) noexcept
      : entries_(entries), parts_(parts), quotient_(entries / parts) {}

  constexpr std::size_t parts() const noexcept { return parts_; }
  // Position one past the last entry of part k (0 <= k < parts).
  constexpr std::size_t End(std::size_t k) const noexcept {
    return entries_ - (parts_ - 1 - k) * quotient_;
  }
  // Position of the first entry of part k.
  constexpr std::size_t Begin(std::size_t k) const noexcept { return k == 0 ? 0 : End(k - 1); }

 private:
  std::size_t entries_;
  std::size_t parts_;
  std::size_t quotient_;
};

}  // namespace quorvale
