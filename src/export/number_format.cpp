// Six-significant-digit quantity text (see number_format.h).
#include "number_format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorvale {
namespace {

// The six digits (100000..999999) and decimal exponent of `magnitude` > 0, from its
// 17-significant-digit form rounded half up at the seventh digit.
void SixDigitsExact(double magnitude, std::uint32_t& six, int& exp10) {
  // d '.' 16 digits 'e' sign exponent
  char buf[32];
  const auto sci =
      std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 16);
  std::from_chars(buf + 20, sci.ptr, exp10);
  if (buf[19] == '-') exp10 = -exp10;
  six = static_cast<std::uint32_t>(buf[0] - '0');
  for (int i = 2; i < 7; ++i) six = six * 10 + static_cast<std::uint32_t>(buf[i] - '0');
  if (buf[7] >= '5') ++six;
  if (six == 1000000) {
    six = 100000;
    ++exp10;
  }
}

using detail::kDecadeRows;
using detail::kScaledHighest;
using detail::kScaledLowest;
using detail::StoreBytes;

// SixDigitsExact for the common magnitudes by one scaling in double arithmetic: y = magnitude
// * 10^(5-E) lies within about 2.5e-10 of the value the 17-digit form gives (at most two
// roundings of a value below 10^6, plus at most half a unit in the 17th digit), so the seventh
// digit's verdict (fraction of y against one half) is certain unless the fraction is within
// 1e-8 of one half; those few values, like values outside the range and a misjudged exponent,
// return false for an exact route.
bool SixDigitsScaled(double magnitude, int biased, std::uint32_t& six, int& exp10) noexcept {
  const auto row = static_cast<unsigned>(biased - 1023 - kScaledLowest);
  if (row > static_cast<unsigned>(kScaledHighest - kScaledLowest)) return false;
  const detail::DecadeRow& r = kDecadeRows.row[row];
  const std::uint64_t above = detail::AtOrAboveNext(r, std::bit_cast<std::uint64_t>(magnitude));
  const auto e = static_cast<int>(r.lower + static_cast<std::int64_t>(above));
  const double y = magnitude * r.scale[above];
  // y is positive and below 10^7, so truncation is floor.
  const auto whole = static_cast<std::uint32_t>(y);
  const double fraction = y - static_cast<double>(whole);
  if (std::fabs(fraction - 0.5) < 1e-8) return false;
  const std::uint32_t rounded = whole + (fraction > 0.5 ? 1 : 0);
  if (rounded - 100000 > 900000) return false;  // exponent misjudged near a power of ten
  const bool carry = rounded == 1000000;
  six = carry ? 100000 : rounded;
  exp10 = e + (carry ? 1 : 0);
  return true;
}

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 u128;  // a GCC and Clang extension

// 10^k for k <= 38, the largest that fits 128 bits.
constexpr auto kPow10Wide = [] {
  struct Table {
    u128 p[39];
  } t{};
  t.p[0] = 1;
  for (int k = 1; k <= 38; ++k) t.p[k] = t.p[k - 1] * 10;
  return t;
}();

// The same as SixDigitsExact in integer arithmetic, for values m * 2^e2 whose scaling
// y = x * 10^(5-E) (E: the decimal exponent) is a fraction Num / Den of 128-bit integers:
// about 1e-17 <= x < 1e32, the rest returns false. The seventh digit's verdict is exact: the
// 17-digit form rounds the fraction's first eleven digits to even, so it rounds the six digits
// up exactly when frac(y) >= 1/2 - 1/(2 * 10^11), that is when d = Den - 2 * (Num mod Den)
// is at most 0 or d * 10^11 <= Den.
bool SixDigitsInteger(double magnitude, std::uint32_t& six, int& exp10) {
  std::uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int biased = static_cast<int>(bits >> 52);
  if (biased == 0) return false;  // subnormal: far below the range
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int e2 = biased - 1075;  // x = m * 2^e2
  int e = ((biased - 1023) * 1233) >> 12;  // E or E - 1
  for (int attempt = 0; attempt < 2; ++attempt, ++e) {
    const int k = 5 - e;
    u128 num = m;
    u128 den = 1;
    int shift = 0;  // den = 2^shift when > 0 and no power of ten divides
    if (k >= 0) {
      if (k > 22 || e2 >= 0 || -e2 > 127) return false;
      num *= kPow10Wide.p[k];
      shift = -e2;
    } else {
      if (-k > 27) return false;
      if (e2 >= 0) {
        if (e2 > 74) return false;
        num <<= e2;
        den = kPow10Wide.p[-k];
      } else {
        if (-e2 > 33) return false;
        den = kPow10Wide.p[-k] << -e2;
      }
    }
    u128 q, r;
    if (shift > 0) {
      q = num >> shift;
      r = num & ((u128{1} << shift) - 1);
      den = u128{1} << shift;
    } else {
      q = num / den;
      r = num % den;
    }
    if (q >= 1000000) continue;  // E was one more than the estimate
    if (q < 100000) return false;  // not reached: the estimate is never above E
    const u128 twice = r << 1;
    bool up = twice >= den;
    if (!up) {
      const u128 d = den - twice;
      up = d <= (den >> 36) && d * 100000000000ull <= den;
    }
    six = static_cast<std::uint32_t>(q) + (up ? 1 : 0);
    exp10 = e;
    if (six == 1000000) {
      six = 100000;
      ++exp10;
    }
    return true;
  }
  return false;
}
#endif

// Writes `n` < 10^6 in decimal without leading zeros.
char* WriteSmallInteger(std::uint32_t n, char* p) noexcept {
  if (n == 0) {
    *p = '0';
    return p + 1;
  }
  const detail::SixDigits d = detail::SplitSixDigits(n);
  StoreBytes(p, d.bytes >> (8 * d.leadingZeros));  // the caller's room allows the eight bytes
  return p + (6 - d.leadingZeros);
}

// Bytes as they lie in memory, first character lowest.
constexpr std::uint64_t Bytes(const char (&text)[9]) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(text[i]);
  return v;
}

// Writes the six digits `six` (100000..999999) of a value with decimal exponent `exp10`.
char* WriteSixDigits(std::uint32_t six, int exp10, char* p) noexcept {
  if (static_cast<unsigned>(exp10) < 6) return detail::WriteFixedSixDigits(six, exp10, p);
  const detail::SixDigits split = detail::SplitSixDigits(six);
  const std::uint64_t d = split.bytes;
  const int last = 5 - static_cast<int>(split.trailingZeros);  // the last digit kept
  if (exp10 < 0 && exp10 >= -4) {  // "0.", -exp10 - 1 zeros, the digits
    StoreBytes(p, Bytes("0.000000"));
    StoreBytes(p + 1 - exp10, d);
    return p + 2 - exp10 + last;
  }
  StoreBytes(p, (d & 0xFF) | std::uint64_t{'.'} << 8 | (d >> 8) << 16);
  p += last > 0 ? last + 2 : 1;
  const int absExp = exp10 < 0 ? -exp10 : exp10;
  const std::uint64_t digits = detail::kThreeDigits.v[absExp] & 0xFFFFFF;  // up to 324
  StoreBytes(p, std::uint64_t{'e'} | std::uint64_t(exp10 < 0 ? '-' : '+') << 8 | digits << 16);
  return p + 5;
}

}  // namespace

char* detail::WriteQuantityTextAnyRoute(double value, char* p) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  *p = '-';
  p += bits >> 63;
  const double magnitude = std::fabs(value);
  // Whole numbers below 10^6 are their own six-digit form.
  if (magnitude < 1e6) {
    const auto whole = static_cast<std::uint32_t>(magnitude);
    if (static_cast<double>(whole) == magnitude) return WriteSmallInteger(whole, p);
  }
  const int biased = static_cast<int>(bits >> 52 & 0x7FF);
  if (biased == 0x7FF) {  // NaN or an infinity
    const char* text = std::isnan(value) ? "1.#QNAN" : "1.#INF";
    const std::size_t length = std::strlen(text);
    std::memcpy(p, text, length);
    return p + length;
  }

  std::uint32_t six = 0;
  int exp10 = 0;
  if (!SixDigitsScaled(magnitude, biased, six, exp10)) {
#if defined(__SIZEOF_INT128__)
    if (!SixDigitsInteger(magnitude, six, exp10)) SixDigitsExact(magnitude, six, exp10);
#else
    SixDigitsExact(magnitude, six, exp10);
#endif
  }
  return WriteSixDigits(six, exp10, p);
}

void AppendQuantityText(double value, std::string& out) {
  char text[kMaxQuantityText];
  out.append(text, WriteQuantityText(value, text));
}

}  // namespace quorvale
