// Planning where the AP table is cut into files. Positions number the table's entries in key
// order from 0 to N-1; a cut point c ends the file before position c.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "key.h"

namespace quorvale {

// The wanted number of files H: `howManyFiles`, 1 when it is 0 or less, lowered to
// floor(2N/3) when 3H > 2N, so files average at least one and a half entries. 0 only for
// N < 2.
std::uint64_t FileCountFor(std::uint64_t entries, std::int32_t howManyFiles) noexcept;

// The step S = N/H rounded half up, floor((2N + H) / (2H)); H must be positive.
std::uint64_t StepFor(std::uint64_t entries, std::uint64_t fileCount) noexcept;

// Turns the ascending group starts into non-decreasing cut points (N not included). Target T
// starts at `step`; for each group start g, index i:
//   g < T: skip;  g == T: cut at g, T += step;
//   g > T, i == 0: cut at g, T stays;
//   g > T, i > 0: cut at whichever of G[i-1], g is nearer to T (a tie takes g), T += step.
// A cut point may repeat, which makes a file without entries.
std::vector<std::size_t> ChooseCutPoints(std::uint64_t step,
                                         std::span<const std::size_t> groupStarts);

// The same rule one group start at a time, for a writer that finds the group starts as it
// goes. A cut it makes is never before the previous group start it was given.
class CutChooser {
 public:
  explicit CutChooser(std::uint64_t step) noexcept : step_(step), target_(step) {}

  // No group start below the target makes a cut; one at or above it does.
  std::uint64_t target() const noexcept { return target_; }

  // Takes the next group start; returns true and sets `cut` when it makes a cut.
  bool Next(std::size_t groupStart, std::size_t& cut) noexcept {
    const std::uint64_t g = groupStart;
    bool made = false;
    if (g == target_) {
      cut = groupStart;
      target_ += step_;
      made = true;
    } else if (g > target_) {
      if (first_) {
        cut = groupStart;  // the target stays where it is
      } else {
        cut = Distance(target_, previous_) < Distance(target_, g) ? previous_ : groupStart;
        target_ += step_;
      }
      made = true;
    }
    first_ = false;
    previous_ = groupStart;
    return made;
  }

 private:
  static std::uint64_t Distance(std::uint64_t a, std::uint64_t b) noexcept {
    return a > b ? a - b : b - a;
  }

  std::uint64_t step_;
  std::uint64_t target_;
  std::size_t previous_ = 0;
  bool first_ = true;
};

namespace detail {
inline KeyView FirstSubString(KeyView key) noexcept {
  KeyView first;
  SplitKey(key, 1, [&](KeyView token) { first = token; });
  return first;
}
}  // namespace detail

// Positions p >= 1 whose first key sub-string differs from that of p-1, ascending. Keys
// without any sub-string have equal (absent) first sub-strings, unequal to any present one.
// `entries` is a table's Ordered() view (size(), operator[] giving an entry with .key).
template <class OrderedEntries>
std::vector<std::size_t> FindGroupStarts(const OrderedEntries& entries) {
  std::vector<std::size_t> starts;
  const std::size_t n = entries.size();
  if (n < 2) return starts;
  KeyView previous = detail::FirstSubString(entries[0].key);
  for (std::size_t p = 1; p < n; ++p) {
    const KeyView current = detail::FirstSubString(entries[p].key);
    if (current != previous) starts.push_back(p);
    previous = current;
  }
  return starts;
}

// All cut points for `howManyFiles`, N appended: one per file, at least one.
template <class OrderedEntries>
std::vector<std::size_t> PlanCutPoints(const OrderedEntries& entries, std::int32_t howManyFiles) {
  const std::size_t n = entries.size();
  std::vector<std::size_t> cuts;
  const std::uint64_t h = FileCountFor(n, howManyFiles);
  if (h > 0) {  // 0 only for N < 2, which has no group start
    cuts = ChooseCutPoints(StepFor(n, h), FindGroupStarts(entries));
  }
  cuts.push_back(n);
  return cuts;
}

}  // namespace quorvale
