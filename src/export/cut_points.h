// Planning where the AP table is cut into files. Positions number the table's entries in key
// order from 0 to N-1; a cut point c ends the file before position c.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "key.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The common case of a key in the same group as the one before, told without searching for
// its first separator: the key starts with the previous first sub-string and a separator.
// (That sub-string has no separator inside, so it is this key's first sub-string too.)
// False says nothing.
inline bool StartsWithFirstOf(KeyView key, KeyView previousFirst) noexcept {
  const std::size_t length = previousFirst.size();
  if (length == 0 || key.size() <= length || key[length] != kKeySeparator) return false;
  // Whole blocks from the start, the last one ending at the end (overlapping the one before).
  const char* a = reinterpret_cast<const char*>(key.data());
  const char* b = reinterpret_cast<const char*>(previousFirst.data());
  const std::size_t bytes = length * sizeof(char16_t);
#if defined(__SSE2__)
  if (bytes >= 16) {
    const auto same = [&](std::size_t i) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
    };
    for (std::size_t i = 0; i + 16 < bytes; i += 16) {
      if (!same(i)) return false;
    }
    return same(bytes - 16);
  }
#endif
  const auto load = [](const char* p, auto word) {
    std::memcpy(&word, p, sizeof word);
    return word;
  };
  if (bytes >= 8) {
    for (std::size_t i = 0; i + 8 < bytes; i += 8) {
      if (load(a + i, std::uint64_t{}) != load(b + i, std::uint64_t{})) return false;
    }
    return load(a + bytes - 8, std::uint64_t{}) == load(b + bytes - 8, std::uint64_t{});
  }
  if (bytes >= 4) {
    return load(a, std::uint32_t{}) == load(b, std::uint32_t{}) &&
           load(a + bytes - 4, std::uint32_t{}) == load(b + bytes - 4, std::uint32_t{});
  }
  return load(a, std::uint16_t{}) == load(b, std::uint16_t{});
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

// Group starts (positions p >= 1 whose first sub-string differs from that of p-1) found by
// reading a few keys around a position. Keys are in code-unit order, so the keys whose first
// sub-string starts the key and equals F, followed by a separator, stand next to one another:
// the ends of such a run are found by doubling steps and halving. Keys of other shapes (with
// separators in front of the first sub-string, or none) are read one by one; the only ones that
// can share a group with such a run stand right beside it. `entries` is a table's Ordered() view
// (size(), At(position) giving an entry with .key).
template <class Entries>
class GroupStarts {
 public:
  explicit GroupStarts(const Entries& entries) : entries_(entries), n_(entries.size()) {}

  // The first group start at or after `from` (>= 1), or n when there is none.
  std::size_t AtOrAfter(std::size_t from) const {
    if (from >= n_) return n_;
    const KeyView first = detail::FirstSubString(Key(from));
    return InGroup(from - 1, first) ? End(from) : from;
  }

  // The start of the group that holds position `at` (< n): a group start, or 0.
  std::size_t Start(std::size_t at) const {
    const KeyView key = Key(at);
    const KeyView first = detail::FirstSubString(key);
    std::size_t in = at;  // the first position known to be in the group
    if (Plain(key, first)) {
      std::size_t low = 0;  // the first plain key of the group lies in [low, in]
      for (std::size_t step = 1; in > 0; step *= 2) {
        const std::size_t probe = in > step ? in - step : 0;
        if (!detail::StartsWithFirstOf(Key(probe), first)) {
          low = probe + 1;
          break;
        }
        in = probe;
      }
      while (low < in) {
        const std::size_t middle = low + (in - low) / 2;
        if (detail::StartsWithFirstOf(Key(middle), first)) {
          in = middle;
        } else {
          low = middle + 1;
        }
      }
    }
    while (in > 0 && InGroup(in - 1, first)) --in;
    return in;
  }

  // The first position after `at` (< n) outside its group, or n.
  std::size_t End(std::size_t at) const {
    const KeyView key = Key(at);
    const KeyView first = detail::FirstSubString(key);
    std::size_t out = at + 1;  // the first position not known to be in the group
    if (Plain(key, first)) {
      std::size_t in = at;  // the last position known to be in it
      for (std::size_t step = 1; out < n_ && detail::StartsWithFirstOf(Key(out), first);
           step *= 2) {
        in = out;
        out = in + step;
      }
      out = std::min(out, n_);
      while (out - in > 1) {
        const std::size_t middle = in + (out - in) / 2;
        (detail::StartsWithFirstOf(Key(middle), first) ? in : out) = middle;
      }
    }
    while (out < n_ && InGroup(out, first)) ++out;
    return out;
  }

 private:
  KeyView Key(std::size_t position) const noexcept { return entries_.At(position).key; }
  // A key whose first sub-string starts it.
  static bool Plain(KeyView key, KeyView first) noexcept {
    return !first.empty() && first.data() == key.data();
  }
  bool InGroup(std::size_t position, KeyView first) const noexcept {
    const KeyView key = Key(position);
    return detail::StartsWithFirstOf(key, first) || detail::FirstSubString(key) == first;
  }

  const Entries& entries_;
  std::size_t n_;
};

// The positions where the files after the first start, ascending (one repeated makes a file
// without lines): the cut chooser given the group starts, but only those that can matter. A
// group start below the chooser's target only becomes the one before the next, so only the
// last of a run of them is looked for, and the first one at or above the target.
template <class Entries>
std::vector<std::size_t> FileStarts(const Entries& entries, std::uint64_t fileCount) {
  std::vector<std::size_t> cuts;
  const std::size_t n = entries.size();
  if (fileCount < 2) return cuts;  // with one file every group start is below the target, N
  const GroupStarts<Entries> groups(entries);
  CutChooser chooser(StepFor(n, fileCount));
  std::size_t given = 0;  // the last group start given to the chooser; 0 for none
  std::size_t cut = 0;
  while (chooser.target() < n) {
    const std::size_t at = groups.AtOrAfter(std::max<std::uint64_t>(chooser.target(), given + 1));
    if (at >= n) break;
    const std::size_t before = groups.Start(at - 1);  // the last group start below `at`, or 0
    if (before > given) chooser.Next(before, cut);      // below the target: no cut
    if (chooser.Next(at, cut)) cuts.push_back(cut);
    given = at;
  }
  return cuts;
}

}  // namespace quorvale
