// The string checksum against a literal reading of its rules in 128-bit arithmetic: the
// product's 64-bit steps must neither overflow nor differ on any byte string without zeros.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "checksum.h"

namespace {

using Wide = __int128;

constexpr Wide P = 2147483647;
constexpr Wide D = 127 * P;

Wide RemWide(Wide x) { return x % D; }  // C++ remainders truncate, as the rules ask

Wide RemNarrow(Wide x) {
  const Wide r = x % P;
  if (r != 0) return r;
  const auto low = static_cast<std::uint32_t>(static_cast<unsigned __int128>(x % D));
  return static_cast<std::int32_t>(0u - low);
}

std::int32_t Reference(std::string_view s) {
  const std::size_t n = s.size();
  if (n == 0) return 0;
  const auto c = [&](std::size_t i) -> Wide {
    return i < n ? static_cast<std::int8_t>(s[i]) : 0;
  };
  Wide v = 1;
  for (std::size_t i = 0; i < n; ++i) v = RemWide(v * (c(i) + c(i + 1)));
  if (n > 2) {
    v = RemWide(v * (c(0) + c(2)));
    for (std::size_t j = 0; j <= n / 2; ++j) v = RemWide(v * c(j));
  }
  v = RemWide(v * c(0));
  v = RemNarrow(v * c(0));
  for (std::size_t k = n / 3; k <= 2 * (n / 3); ++k) v = RemWide(v * c(k));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned __int128>(v)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bytes = bytes.substr(0, bytes.find('\0'));  // the string ends at its first zero
  if (quorvale::checksum::OfBytes(bytes) != Reference(bytes)) std::abort();
  return 0;
}
