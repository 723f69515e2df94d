// The text of a quantity in the export files: six significant digits like printf's "%.6g" of
// the classic Windows runtime, independent of locale and of the C library at hand.
//
// The six digits come from the value's 17-significant-digit decimal form, rounded half up at
// the seventh digit (100000.5 -> 100001; a carry may raise the exponent: 999999.5 -> 1e+006).
// With X the exponent of the rounded value: fixed notation when -4 <= X < 6, else d.ddddde±XXX
// with at least three exponent digits. Trailing zeros are dropped, the point too when nothing
// follows it; the point is always '.'.
//
// Infinities are written "1.#INF" and "-1.#INF", the text the classic Windows C runtime gives
// them under "%g", which is what readers of these files have always met. NaN (never written
// by the export) gives "1.#QNAN" or "-1.#QNAN" the same way.
#pragma once

#include <cstddef>
#include <string>

namespace quorvale {

// Room WriteQuantityText needs at `out` (the text itself is at most 13 bytes; the writer
// copies whole six-digit blocks past its end).
inline constexpr std::size_t kMaxQuantityText = 24;

// Writes the text of `value` at `out` and returns the end of it.
char* WriteQuantityText(double value, char* out) noexcept;

// Appends the text of `value` to `out`.
void AppendQuantityText(double value, std::string& out);

inline std::string QuantityText(double value) {
  std::string out;
  AppendQuantityText(value, out);
  return out;
}

}  // namespace quorvale
