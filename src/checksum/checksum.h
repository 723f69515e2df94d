// The signed 32-bit string checksum offered by VexFunctions::CRC. Despite the method's name it
// is no cyclic redundancy check: a chain of multiplications by the string's byte values (as
// signed 8-bit numbers), each product reduced by one of two moduli, P = 2^31 - 1 and
// D = 127 * P, in signed 64-bit arithmetic with truncating remainders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "ansi_code_page.h"

namespace quorvale::checksum {

inline constexpr std::int64_t kNarrowModulus = 2147483647;   // P
inline constexpr std::int64_t kWideModulus = 272730423169;   // D = 127 * P

// x rem D, truncating (the sign of x).
constexpr std::int64_t ReduceWide(std::int64_t x) noexcept { return x % kWideModulus; }

// x rem P when that is nonzero; otherwise the 32-bit negation of the low 32 bits of x rem D
// read as a signed number (0 -> 0, 2P -> 2, 5P -> -2147483643).
constexpr std::int32_t ReduceNarrow(std::int64_t x) noexcept {
  const std::int64_t r = x % kNarrowModulus;
  if (r != 0) return static_cast<std::int32_t>(r);
  const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x % kWideModulus));
  return static_cast<std::int32_t>(0u - low);
}

// The phases of the computation, for tracing.
enum class Phase {
  NeighbourPairs,  // v *= c[i] + c[i+1], i = 0..n-1 (c[n] = 0)
  FirstAndThird,   // n > 2 only: v *= c[0] + c[2]
  FirstHalf,       // n > 2 only: v *= c[j], j = 0..n/2
  First,           // v *= c[0]
  FirstNarrow,     // v = ReduceNarrow(v * c[0])
  MiddleThird,     // v *= c[k], k = n/3..2(n/3)
};

// Called after every step with its phase, its index (i, j or k; 0 where there is none) and
// the working value v after the step.
using Trace = std::function<void(Phase phase, std::size_t index, std::int64_t v)>;

// The checksum of an ANSI byte string; the empty string gives 0.
std::int32_t OfBytes(std::string_view bytes, const Trace& trace = {});

// The checksum of UTF-16 text: cut at its first U+0000, converted by `codePage`, then
// OfBytes. Throws what the code page throws.
std::int32_t OfText(std::u16string_view text, const AnsiCodePage& codePage);

}  // namespace quorvale::checksum
