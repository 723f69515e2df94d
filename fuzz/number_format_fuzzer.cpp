// The export's number format against the exact oracle of exact_decimal.h, on every double the
// fuzzer makes of eight input bytes, and on the values one unit in the last place either side
// (where the seventh digit's verdict changes).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exact_decimal.h"
#include "number_format.h"

namespace {

void CheckOne(double value) {
  const std::string got = quorvale::QuantityText(value);
  const std::string want = quorvale::fuzz::QuantityTextOracle(value);
  if (got != want) {
    std::fprintf(stderr, "%a: got %s, want %s\n", value, got.c_str(), want.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(double)) return 0;
  double value;
  std::memcpy(&value, data, sizeof value);
  CheckOne(value);
  CheckOne(std::nextafter(value, HUGE_VAL));
  CheckOne(std::nextafter(value, -HUGE_VAL));
  return 0;
}
