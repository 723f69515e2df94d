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

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace quorvale {

// Room WriteQuantityText needs at `out` (the text itself is at most 13 bytes; the writer
// copies whole eight-byte blocks past its end).
inline constexpr std::size_t kMaxQuantityText = 24;

// Writes the text of `value` at `out` and returns the end of it.
inline char* WriteQuantityText(double value, char* out) noexcept;

// Appends the text of `value` to `out`.
void AppendQuantityText(double value, std::string& out);

inline std::string QuantityText(double value) {
  std::string out;
  AppendQuantityText(value, out);
  return out;
}

namespace detail {

// WriteQuantityText for every value: the common route below hands over what it cannot decide.
char* WriteQuantityTextAnyRoute(double value, char* out) noexcept;

// Doubles in [2^kScaledLowest, 2^(kScaledHighest + 1)), about 7.6e-6 to 9e15: the common
// magnitudes, whose six digits come from one scaling in double arithmetic.
inline constexpr int kScaledLowest = -17;
inline constexpr int kScaledHighest = 52;

constexpr double PowerOfTen(int k) {
  double p = 1.0;
  for (int i = 0; i < (k < 0 ? -k : k); ++i) p *= 10.0;  // exact up to 10^22
  return k < 0 ? 1.0 / p : p;                             // one rounding
}

// Per binary exponent b: x in [2^b, 2^(b+1)) has the decimal exponent E = lower, or lower + 1
// when x >= next (10^(lower + 1) as a double, kept as its bits, which order positive doubles
// like their values; a power below 1 is rounded, so a value right at it may be judged one too
// high, which the digits' range check catches), and is scaled to six digits before the point
// by 10^(5 - E): scale[0] for lower, scale[1] for lower + 1 (exact when E <= 5).
struct DecadeRow {
  std::uint64_t nextBits;
  double scale[2];
  std::int64_t lower;
};
inline constexpr auto kDecadeRows = [] {
  struct Table {
    DecadeRow row[kScaledHighest - kScaledLowest + 1];
  } t{};
  for (int b = kScaledLowest; b <= kScaledHighest; ++b) {
    const int lower = (b * 1233) >> 12;  // floor(b * log10(2)) over this range
    t.row[b - kScaledLowest] = {std::bit_cast<std::uint64_t>(PowerOfTen(lower + 1)),
                                {PowerOfTen(5 - lower), PowerOfTen(4 - lower)}, lower};
  }
  return t;
}();

// 1 when `magnitudeBits` (a positive double's bits) is at least row.nextBits, else 0: by the
// sign of a difference rather than a flag, so that nothing waits for an earlier value.
constexpr std::uint64_t AtOrAboveNext(const DecadeRow& row, std::uint64_t magnitudeBits) noexcept {
  return (row.nextBits - 1 - magnitudeBits) >> 63;
}

// Per n < 1000: its three decimal digits as bytes in memory order (leading zeros included),
// and in the top byte the number of its trailing zero digits (bits 0-1; 3 for 0) and of its
// leading zero digits (bits 2-3; 3 for 0).
inline constexpr auto kThreeDigits = [] {
  struct Table {
    std::uint32_t v[1000];
  } t{};
  for (std::uint32_t n = 0; n < 1000; ++n) {
    const std::uint32_t trailing = n == 0 ? 3 : n % 100 == 0 ? 2 : n % 10 == 0 ? 1 : 0;
    const std::uint32_t leading = n == 0 ? 3 : n < 10 ? 2 : n < 100 ? 1 : 0;
    t.v[n] = ('0' + n / 100) | ('0' + n / 10 % 10) << 8 | ('0' + n % 10) << 16 |
             (trailing | leading << 2) << 24;
  }
  return t;
}();

// The six decimal digits of `n` < 10^6 (leading zeros included) as bytes in memory order,
// held in a register: building them in a stack array and reading it back in wider loads
// stalls on store forwarding.
struct SixDigits {
  std::uint64_t bytes;
  std::uint32_t trailingZeros;  // of the six; 6 for 0
  std::uint32_t leadingZeros;   // of the six; 6 for 0
};
inline SixDigits SplitSixDigits(std::uint32_t n) noexcept {
  const std::uint32_t high = n / 1000;
  const std::uint32_t h = kThreeDigits.v[high];
  const std::uint32_t l = kThreeDigits.v[n - high * 1000];
  // The counts of the other half add in when one half is all zeros (count 3): by masks, not
  // by a choice, which compilers may turn into a jump that data mixing the cases mispredicts.
  const std::uint32_t lowTrailing = l >> 24 & 3;
  const std::uint32_t highLeading = h >> 26;
  const std::uint32_t lowAllZero = 0u - ((lowTrailing + 1) >> 2);   // all ones when 3
  const std::uint32_t highAllZero = 0u - ((highLeading + 1) >> 2);
  return {(h & 0xFFFFFF) | std::uint64_t{l & 0xFFFFFF} << 24,
          lowTrailing + ((h >> 24 & 3) & lowAllZero),
          highLeading + ((l >> 26) & highAllZero)};
}

// Stores the low bytes of `bytes` in memory order; always eight bytes.
inline void StoreBytes(char* p, std::uint64_t bytes) noexcept {
  static_assert(sizeof bytes == 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "digit bytes are built little-endian"
#endif
  std::memcpy(p, &bytes, 8);
}

// Per decimal exponent 0..5 of fixed notation: the bytes of the integer part among the six
// digits, and the point right after them.
inline constexpr auto kFixedPoint = [] {
  struct Table {
    std::uint64_t integerMask[6];
    std::uint64_t point[6];
  } t{};
  for (int e = 0; e < 6; ++e) {
    t.integerMask[e] = (std::uint64_t{1} << (8 * (e + 1))) - 1;
    t.point[e] = std::uint64_t{'.'} << (8 * (e + 1));
  }
  return t;
}();

// Writes the six digits `six` (100000..999999) of a value with decimal exponent
// 0 <= exp10 < 6 in fixed notation.
inline char* WriteFixedSixDigits(std::uint32_t six, int exp10, char* p) noexcept {
  const SixDigits d = SplitSixDigits(six);
  // Integer part d[0..exp10], the point, and the fraction d[exp10+1..last] up to the last
  // digit that is not a trailing zero, when there is one: the point goes in between in the
  // register, and the length drops what is not wanted.
  const std::uint64_t mask = kFixedPoint.integerMask[exp10];
  StoreBytes(p, (d.bytes & mask) | (d.bytes & ~mask) << 8 | kFixedPoint.point[exp10]);
  const int last = 5 - static_cast<int>(d.trailingZeros);
  return p + (last > exp10 ? last + 2 : exp10 + 1);
}

}  // namespace detail

// The common route, inline: a value from 1 to 10^6, whole or with digits the scaling decides
// (as in WriteQuantityTextAnyRoute, which takes every other value: the seventh digit's verdict
// is certain unless the fraction lies within 1e-8 of one half).
[[gnu::always_inline]] inline char* WriteQuantityText(double value, char* p) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const auto row = static_cast<unsigned>((bits >> 52 & 0x7FF) - (1023 + detail::kScaledLowest));
  // Rows for 2^0 .. 2^19: decimal exponents 0 to 6, of which 0 to 5 are fixed notation.
  constexpr unsigned kFixedFirst = -detail::kScaledLowest;
  if (row - kFixedFirst > 19) return detail::WriteQuantityTextAnyRoute(value, p);
  *p = '-';
  char* const digits = p + (bits >> 63);
  const double magnitude = std::fabs(value);
  // Whole numbers below 10^6 are their own six-digit form. They are told by the bits below the
  // point, all zero then, and by the bits of the magnitude, which order positive doubles like
  // their values: integer work on the value's bits, done a few cycles after they arrive, so
  // that when the guess between whole and not fails (in data that mixes both), little work
  // behind it is lost. (A comparison of doubles would also go through flags that compilers
  // merge into a register holding an earlier value, and every line would wait for the one
  // before.)
  const unsigned power = row - kFixedFirst;  // x in [2^power, 2^(power + 1)), power <= 19
  constexpr std::uint64_t kMillionBits = std::bit_cast<std::uint64_t>(1000000.0);
  if ((bits << (12 + power)) == 0 && (bits & ~(std::uint64_t{1} << 63)) < kMillionBits) {
    const auto whole = static_cast<std::uint32_t>(magnitude);
    const detail::SixDigits d = detail::SplitSixDigits(whole);
    detail::StoreBytes(digits, d.bytes >> (8 * d.leadingZeros));
    return digits + (6 - d.leadingZeros);
  }
  const detail::DecadeRow& r = detail::kDecadeRows.row[row];
  const std::uint64_t magnitudeBits = bits & ~(std::uint64_t{1} << 63);
  const std::uint64_t above = detail::AtOrAboveNext(r, magnitudeBits);
  const auto exp10 = static_cast<int>(r.lower + static_cast<std::int64_t>(above));
  const double y = std::bit_cast<double>(magnitudeBits) * r.scale[above];
  // y + 0.5 is within 2^-34 of its exact value (y < 2^20), and truncating it is floor: so
  // outside the near ties, where the fraction t of y + 0.5 lies within 1e-8 of 0 or 1,
  // `rounded` is y rounded half up.
  const double shifted = y + 0.5;
  const auto rounded = static_cast<std::uint32_t>(shifted);
  const double t = shifted - static_cast<double>(rounded);
  // A near tie, a carry into a seventh digit, a misjudged exponent (at most 10^6 itself) or
  // exponent 6 take the other route.
  if (std::fabs(t - 0.5) > 0.5 - 1e-8 || rounded - 100000 >= 900000 || exp10 > 5)
    return detail::WriteQuantityTextAnyRoute(value, p);
  return detail::WriteFixedSixDigits(rounded, exp10, digits);
}

}  // namespace quorvale
