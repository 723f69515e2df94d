// Six-significant-digit quantity text (see number_format.h).
#include "number_format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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

#if !defined(__SIZEOF_INT128__)
// Powers of ten that are exact doubles.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The same as SixDigitsExact by one scaling in double arithmetic, for 1e-5 <= magnitude <
// 1e16. y = magnitude * 10^(5-E) lies within about 1.2e-10 of the value the 17-digit form
// gives (one rounding of the scaling, plus at most half a unit in the 17th digit), so the
// seventh digit's verdict (fraction of y against one half) is certain unless the fraction
// is within 1e-8 of one half; those few values take the exact route. Returns false then.
bool SixDigitsFast(double magnitude, std::uint32_t& six, int& exp10) {
  if (!(magnitude >= 1e-5 && magnitude < 1e16)) return false;
  // E from the binary exponent b: floor(b * log10(2)) is E or E - 1, one comparison tells.
  // A wrong E only costs the exact route (the range check on the digits below).
  std::uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int binaryExponent = static_cast<int>(bits >> 52) - 1023;
  int e = (binaryExponent * 1233) >> 12;  // 1233 / 4096 just above log10(2); floors
  if (e >= 0) {
    e += magnitude >= kPow10[e + 1];
  } else {
    e += magnitude * kPow10[-e - 1] >= 1.0;
  }
  const double y = e <= 5 ? magnitude * kPow10[5 - e] : magnitude / kPow10[e - 5];
  // y is positive and below 10^7, so truncation is floor.
  const auto whole = static_cast<std::uint32_t>(y);
  const double fraction = y - static_cast<double>(whole);
  if (std::fabs(fraction - 0.5) < 1e-8) return false;
  six = whole + (fraction > 0.5 ? 1 : 0);
  if (six < 100000 || six > 1000000) return false;  // exponent misjudged near a power of ten
  exp10 = e;
  if (six == 1000000) {
    six = 100000;
    ++exp10;
  }
  return true;
}

#endif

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

static_assert(std::endian::native == std::endian::little, "digit bytes are built little-endian");

constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

std::uint64_t TwoDigits(std::uint32_t n) noexcept {
  std::uint16_t pair;
  std::memcpy(&pair, kTwoDigits + 2 * n, 2);
  return pair;
}

// The six decimal digits of `n` < 10^6 (leading zeros included) as bytes in memory order,
// held in a register: building them in a stack array and reading it back in wider loads
// stalls on store forwarding.
std::uint64_t SixDigitBytes(std::uint32_t n) noexcept {
  const std::uint64_t bytes =
      TwoDigits(n / 10000) | TwoDigits(n / 100 % 100) << 16 | TwoDigits(n % 100) << 32;
  return bytes;
}

// Stores the low bytes of `bytes` in memory order; always eight bytes.
void Store(char* p, std::uint64_t bytes) noexcept {
  std::memcpy(p, &bytes, 8);
}

// Writes `n` < 10^6 in decimal without leading zeros.
char* WriteSmallInteger(std::uint32_t n, char* p) noexcept {
  if (n < 10) {
    *p++ = static_cast<char>('0' + n);
    return p;
  }
  const int skip = n >= 100000 ? 0 : n >= 10000 ? 1 : n >= 1000 ? 2 : n >= 100 ? 3 : 4;
  Store(p, SixDigitBytes(n) >> (8 * skip));  // the caller's room allows the eight bytes
  return p + (6 - skip);
}

}  // namespace

char* WriteQuantityText(double value, char* p) noexcept {
  if (std::signbit(value)) *p++ = '-';
  const double magnitude = std::fabs(value);
  if (!(magnitude <= std::numeric_limits<double>::max())) {  // NaN or an infinity
    const char* text = std::isnan(value) ? "1.#QNAN" : "1.#INF";
    const std::size_t length = std::strlen(text);
    std::memcpy(p, text, length);
    return p + length;
  }
  // Whole numbers below 10^6 are their own six-digit form.
  if (magnitude < 1e6) {
    const auto whole = static_cast<std::uint32_t>(magnitude);
    if (static_cast<double>(whole) == magnitude) return WriteSmallInteger(whole, p);
  }

  std::uint32_t six = 0;
  int exp10 = 0;
#if defined(__SIZEOF_INT128__)
  if (!SixDigitsInteger(magnitude, six, exp10)) SixDigitsExact(magnitude, six, exp10);
#else
  if (!SixDigitsFast(magnitude, six, exp10)) SixDigitsExact(magnitude, six, exp10);
#endif

  const std::uint64_t d = SixDigitBytes(six);
  // The last digit kept once trailing zeros are dropped: the top zero bytes of the digit
  // values, shifted to the top of the word, are the trailing zero digits. d[0] is never 0.
  const std::uint64_t values = d ^ 0x303030303030ull;
  const int last = 5 - std::countl_zero(values << 16) / 8;

  if (exp10 >= 0 && exp10 < 6) {
    // Integer part d[0..exp10], fraction d[exp10+1..last].
    Store(p, d);
    p += exp10 + 1;
    if (last > exp10) {
      *p = '.';
      Store(p + 1, d >> (8 * (exp10 + 1)));
      p += 1 + (last - exp10);
    }
  } else if (exp10 < 0 && exp10 >= -4) {
    std::memcpy(p, "0.0000", 6);
    p += 1 - exp10;
    Store(p, d);
    p += last + 1;
  } else {
    *p++ = static_cast<char>(d & 0xFF);
    if (last > 0) {
      *p = '.';
      Store(p + 1, d >> 8);
      p += 1 + last;
    }
    *p++ = 'e';
    *p++ = exp10 < 0 ? '-' : '+';
    const int absExp = exp10 < 0 ? -exp10 : exp10;
    *p++ = static_cast<char>('0' + absExp / 100);
    std::memcpy(p, kTwoDigits + 2 * (absExp % 100), 2);
    p += 2;
  }
  return p;
}

void AppendQuantityText(double value, std::string& out) {
  char text[kMaxQuantityText];
  out.append(text, WriteQuantityText(value, text));
}

}  // namespace quorvale
