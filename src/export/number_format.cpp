// Six-significant-digit quantity text (see number_format.h).
#include "number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace quorvale {
namespace {

// Appends the decimal digits of 0 <= n < 10^7 (no leading zeros; "0" for 0).
void AppendUnsigned(std::uint32_t n, std::string& out) {
  char buf[16];
  const auto result = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, result.ptr);
}

}  // namespace

void AppendQuantityText(double value, std::string& out) {
  if (std::signbit(value)) out += '-';
  const double magnitude = std::fabs(value);
  if (std::isnan(value)) {
    out += "1.#QNAN";
    return;
  }
  if (std::isinf(value)) {
    out += "1.#INF";
    return;
  }
  // Whole numbers below 10^6 are their own six-digit form.
  if (magnitude < 1e6 && magnitude == std::floor(magnitude)) {
    AppendUnsigned(static_cast<std::uint32_t>(magnitude), out);
    return;
  }

  // 17 significant digits: d '.' 16 digits 'e' sign exponent.
  char buf[32];
  const auto sci =
      std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 16);
  int exp10 = 0;
  std::from_chars(buf + 20, sci.ptr, exp10);
  if (buf[19] == '-') exp10 = -exp10;

  // First six digits as an integer, then round half up on the seventh.
  std::uint32_t six = static_cast<std::uint32_t>(buf[0] - '0');
  for (int i = 2; i < 7; ++i) six = six * 10 + static_cast<std::uint32_t>(buf[i] - '0');
  if (buf[7] >= '5') ++six;
  if (six == 1000000) {
    six = 100000;
    ++exp10;
  }

  char d[6];
  for (int i = 5; i >= 0; --i) {
    d[i] = static_cast<char>('0' + six % 10);
    six /= 10;
  }
  int last = 5;  // index of the last significant digit kept after stripping zeros
  while (last > 0 && d[last] == '0') --last;

  if (exp10 >= -4 && exp10 < 6) {
    if (exp10 >= 0) {
      // Integer part d[0..exp10], fraction d[exp10+1..last].
      out.append(d, static_cast<std::size_t>(exp10) + 1);
      if (last > exp10) {
        out += '.';
        out.append(d + exp10 + 1, static_cast<std::size_t>(last - exp10));
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp10 - 1), '0');
      out.append(d, static_cast<std::size_t>(last) + 1);
    }
    return;
  }
  out += d[0];
  if (last > 0) {
    out += '.';
    out.append(d + 1, static_cast<std::size_t>(last));
  }
  out += 'e';
  out += exp10 < 0 ? '-' : '+';
  const int absExp = exp10 < 0 ? -exp10 : exp10;
  if (absExp < 100) out += '0';
  if (absExp < 10) out += '0';
  AppendUnsigned(static_cast<std::uint32_t>(absExp), out);
}

}  // namespace quorvale
