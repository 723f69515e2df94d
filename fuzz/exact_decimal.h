// An exact reading of the export's number format, for the fuzz targets to hold the product's
// code against. Written from the rules alone, by the slowest sure route: the double's exact
// decimal expansion from big-integer arithmetic (every finite double is m * 2^e, so it has
// one), rounded to 17 significant digits (an exact tie to even), those rounded half up at the
// seventh digit, and the six digits laid out as printf's "%.6g" with a three-digit exponent.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quorvale::fuzz {

// The decimal digits of m * 2^e (e >= 0) or of m * 5^-e (e < 0: the value times 10^-e).
inline std::string ExactDigits(std::uint64_t m, int e) {
  std::vector<std::uint32_t> limbs;  // base 10^9, least significant first
  for (; m != 0; m /= 1000000000) limbs.push_back(static_cast<std::uint32_t>(m % 1000000000));
  const auto multiply = [&limbs](std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs) {
      const std::uint64_t x = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(x % 1000000000);
      carry = x / 1000000000;
    }
    for (; carry != 0; carry /= 1000000000) limbs.push_back(static_cast<std::uint32_t>(carry % 1000000000));
  };
  // By 2^29 or 5^13 at a time (a limb times either stays below 2^64), then the rest.
  int left = e >= 0 ? e : -e;
  for (; left >= 13; left -= e >= 0 ? 29 : 13) {
    if (e >= 0 && left < 29) break;
    multiply(e >= 0 ? (1u << 29) : 1220703125u);
  }
  for (; left > 0; --left) multiply(e >= 0 ? 2 : 5);
  std::string digits;
  for (auto it = limbs.rbegin(); it != limbs.rend(); ++it) {
    std::string part = std::to_string(*it);
    if (it != limbs.rbegin()) part.insert(0, 9 - part.size(), '0');
    digits += part;
  }
  return digits;
}

// Adds one unit in the last place of a digit string; true when it carried out of the front
// (the string is then "1000...", one digit longer than the count it stands for).
inline bool Increment(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return false;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
  return true;
}

inline std::string QuantityTextOracle(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const std::string sign = negative ? "-" : "";
  if (std::isnan(value)) return sign + "1.#QNAN";
  if (std::isinf(value)) return sign + "1.#INF";
  if (value == 0.0) return sign + "0";

  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  int e = -1074;
  if (biased != 0) {
    m |= std::uint64_t{1} << 52;
    e = biased - 1075;
  }
  // value = digits * 10^-shift exactly; its decimal exponent X = digits - 1 - shift.
  std::string digits = ExactDigits(m, e);
  const int shift = e < 0 ? -e : 0;
  int exponent = static_cast<int>(digits.size()) - 1 - shift;

  // 17 significant digits, an exact tie to even.
  std::string d17 = digits.substr(0, 17);
  d17.resize(17, '0');
  if (digits.size() > 17) {
    const std::string rest = digits.substr(17);
    const bool half = rest[0] == '5' && rest.find_first_not_of('0', 1) == std::string::npos;
    const bool above = rest[0] > '5' || (rest[0] == '5' && !half);
    if ((above || (half && (d17.back() - '0') % 2 == 1)) && Increment(d17)) {
      d17.pop_back();
      ++exponent;
    }
  }
  // Six, half up at the seventh.
  std::string six = d17.substr(0, 6);
  if (d17[6] >= '5' && Increment(six)) {
    six.pop_back();
    ++exponent;
  }

  std::string text;
  if (exponent >= -4 && exponent < 6) {
    if (exponent >= 0) {
      text = six.substr(0, exponent + 1) + "." + six.substr(exponent + 1);
    } else {
      text = "0." + std::string(-exponent - 1, '0') + six;
    }
  } else {
    text = six.substr(0, 1) + "." + six.substr(1);
  }
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  if (exponent < -4 || exponent >= 6) {
    std::string digitsOfExponent = std::to_string(exponent < 0 ? -exponent : exponent);
    if (digitsOfExponent.size() < 3) digitsOfExponent.insert(0, 3 - digitsOfExponent.size(), '0');
    text += std::string("e") + (exponent < 0 ? "-" : "+") + digitsOfExponent;
  }
  return sign + text;
}

}  // namespace quorvale::fuzz
