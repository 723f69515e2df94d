// Six-significant-digit quantity text (see number_format.h).
#include "number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>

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
  int e = 0;
  while (e < 16 && magnitude >= kPow10[e + 1]) ++e;
  if (magnitude < 1.0) {
    e = -1;
    while (e > -5 && magnitude * kPow10[-e] < 1.0) --e;
  }
  double y = e <= 5 ? magnitude * kPow10[5 - e] : magnitude / kPow10[e - 5];
  const double whole = std::floor(y);
  const double fraction = y - whole;
  if (std::fabs(fraction - 0.5) < 1e-8) return false;
  six = static_cast<std::uint32_t>(whole) + (fraction > 0.5 ? 1 : 0);
  if (six < 100000 || six > 1000000) return false;  // exponent misjudged near a power of ten
  exp10 = e;
  if (six == 1000000) {
    six = 100000;
    ++exp10;
  }
  return true;
}

}  // namespace

void AppendQuantityText(double value, std::string& out) {
  // At most: sign, "0.000" and six digits, or d.ddddde+ddd; built here, appended once.
  char text[24];
  char* p = text;
  if (std::signbit(value)) *p++ = '-';
  const double magnitude = std::fabs(value);
  if (std::isnan(value) || std::isinf(value)) {
    out.append(text, p);
    out += std::isnan(value) ? "1.#QNAN" : "1.#INF";
    return;
  }
  // Whole numbers below 10^6 are their own six-digit form.
  if (magnitude < 1e6 && magnitude == std::floor(magnitude)) {
    p = std::to_chars(p, text + sizeof text, static_cast<std::uint32_t>(magnitude)).ptr;
    out.append(text, p);
    return;
  }

  std::uint32_t six = 0;
  int exp10 = 0;
  if (!SixDigitsFast(magnitude, six, exp10)) SixDigitsExact(magnitude, six, exp10);

  char d[6];
  for (int i = 5; i >= 0; --i) {
    d[i] = static_cast<char>('0' + six % 10);
    six /= 10;
  }
  int last = 5;  // the last digit kept once trailing zeros are dropped
  while (last > 0 && d[last] == '0') --last;

  if (exp10 >= 0 && exp10 < 6) {
    // Integer part d[0..exp10], fraction d[exp10+1..last].
    for (int i = 0; i <= exp10; ++i) *p++ = d[i];
    if (last > exp10) {
      *p++ = '.';
      for (int i = exp10 + 1; i <= last; ++i) *p++ = d[i];
    }
  } else if (exp10 < 0 && exp10 >= -4) {
    *p++ = '0';
    *p++ = '.';
    for (int i = -1; i > exp10; --i) *p++ = '0';
    for (int i = 0; i <= last; ++i) *p++ = d[i];
  } else {
    *p++ = d[0];
    if (last > 0) {
      *p++ = '.';
      for (int i = 1; i <= last; ++i) *p++ = d[i];
    }
    *p++ = 'e';
    *p++ = exp10 < 0 ? '-' : '+';
    const int absExp = exp10 < 0 ? -exp10 : exp10;
    *p++ = static_cast<char>('0' + absExp / 100);
    *p++ = static_cast<char>('0' + absExp / 10 % 10);
    *p++ = static_cast<char>('0' + absExp % 10);
  }
  out.append(text, p);
}

}  // namespace quorvale
