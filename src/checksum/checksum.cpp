// The string checksum: a product chain over signed byte values.
#include "checksum.h"

#include <string>

namespace quorvale::checksum {

// The empty string gives 0.
std::int32_t OfBytes(std::string_view bytes, const Trace& trace) {
  const std::size_t n = bytes.size();
  if (n == 0) return 0;
  // c[i] is byte i as a signed 8-bit value; c[n] stands for the terminating zero.
  const auto c = [&](std::size_t i) -> std::int32_t {
    return i < n ? static_cast<std::int32_t>(static_cast<signed char>(bytes[i])) : 0;
  };
  const auto note = [&](Phase phase, std::size_t index, std::int64_t v) {
    if (trace) trace(phase, index, v);
  };

  std::int64_t v = 1;
  for (std::size_t i = 0; i < n; ++i) {
    // |v| stays below D (about 2.7e11), and each factor lies between -256 and 254, so every
    // product fits in 64 bits before it is reduced.
    v = ReduceWide(v * (c(i) + c(i + 1)));
    note(Phase::NeighbourPairs, i, v);
  }
  if (n > 2) {
    v = ReduceWide(v * (c(0) + c(2)));
    note(Phase::FirstAndThird, 0, v);
    // The bound is inclusive: n = 5 gives j = 0, 1, 2.
    for (std::size_t j = 0; j <= n / 2; ++j) {
      v = ReduceWide(v * c(j));
      note(Phase::FirstHalf, j, v);
    }
  }
  v = ReduceWide(v * c(0));
  note(Phase::First, 0, v);
  v = ReduceNarrow(v * c(0));
  note(Phase::FirstNarrow, 0, v);
  const std::size_t h = n / 3;
  // For n below 3, h is 0 and this multiplies by c[0] once more; for n = 7, h = 2 and k runs 2..4.
  for (std::size_t k = h; k <= 2 * h; ++k) {
    v = ReduceWide(v * c(k));
    note(Phase::MiddleThird, k, v);
  }
  // Keeps the low 32 bits of v's two's-complement form, read as a signed number.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

std::int32_t OfText(std::u16string_view text, const AnsiCodePage& codePage) {
  if (const std::size_t nul = text.find(u'\0'); nul != std::u16string_view::npos) {
    text = text.substr(0, nul);
  }
  if (text.empty()) return 0;
  return OfBytes(codePage.ToBytes(text));
}

}  // namespace quorvale::checksum
