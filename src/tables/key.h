// Composite keys: a FullKey is each sub-string followed by the separator U+0001, the last one
// included. Keys are UTF-16 and compare by unsigned code unit, a prefix first, which is exactly
// std::u16string's ordering (char16_t is unsigned).
//
// Everything here takes std::u16string_view, so the COM edge can hand in a view over an
// automation string cut at its first U+0000 (a null string becoming an empty view) without
// copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvale {

using Key = std::u16string;
using KeyView = std::u16string_view;

inline constexpr char16_t kKeySeparator = u'\u0001';

// Joins sub-strings into a FullKey: every sub-string followed by the separator.
Key BuildFullKey(std::span<const KeyView> subStrings);
// The same into `out`, reusing its capacity (a caller that records many keys keeps one buffer).
// On failure `out` is left empty.
void AssignFullKey(Key& out, std::span<const KeyView> subStrings);

// Splits `key` by the token rule: a token is a maximal non-empty run of non-separator code
// units; runs of separators (leading ones included) are skipped. Calls emit(KeyView) exactly
// `count` times: the first `count` tokens, then empty views where the key has fewer tokens.
// Tokens after the count-th are dropped. The views point into `key`.
template <class Emit>
void SplitKey(KeyView key, std::size_t count, Emit&& emit) {
  std::size_t pos = 0;
  const std::size_t size = key.size();
  for (std::size_t j = 0; j < count; ++j) {
    while (pos < size && key[pos] == kKeySeparator) ++pos;
    const std::size_t begin = pos;
    while (pos < size && key[pos] != kKeySeparator) ++pos;
    emit(key.substr(begin, pos - begin));
  }
}

// The index-th token of `key` (0-based), or an empty view when the key has fewer tokens.
KeyView KeyToken(KeyView key, std::size_t index) noexcept;

}  // namespace quorvale
