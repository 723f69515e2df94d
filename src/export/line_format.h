// One line of the export: the first two key sub-strings in the ANSI code page, each followed
// by 0x01, the quantity text, CR LF; text mode turns every LF of the sub-strings into CR LF.
// Plain keys take routes that narrow them without the code page's conversion call.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ansi_code_page.h"
#include "key.h"
#include "number_format.h"

namespace quorvale::detail {

// Text mode: every LF from `from` on becomes CR LF.
inline void ExpandLineFeeds(std::string& buffer, std::size_t from) {
  std::size_t extra = 0;
  for (std::size_t i = from; i < buffer.size(); ++i) extra += buffer[i] == '\n';
  if (extra == 0) return;
  std::size_t src = buffer.size();
  std::size_t dst = src + extra;
  buffer.resize(dst);
  char* b = buffer.data();
  while (src > from) {
    const char c = b[--src];
    b[--dst] = c;
    if (c == '\n') b[--dst] = '\r';
  }
}

// The most bytes a line of `key` takes on the ASCII route: each code unit one byte, two
// separators, the quantity, CR LF.
inline std::size_t AsciiLineBound(KeyView key) noexcept {
  return key.size() + 2 + kMaxQuantityText + 2;
}

// Writes the line of an entry at `out` when both sub-strings are ASCII without LF, the common
// case, in one pass that splits and narrows together. Returns nullptr, having written
// garbage, when the key needs the general route.
inline char* WriteAsciiLine(KeyView key, double quantity, char* out) noexcept {
  const char16_t* k = key.data();
  const char16_t* const end = k + key.size();
  for (int field = 0; field < 2; ++field) {
    while (k != end && *k == kKeySeparator) ++k;
    for (; k != end && *k != kKeySeparator; ++k) {
      const char16_t ch = *k;
      if (ch >= 0x80 || ch == u'\n') return nullptr;
      *out++ = static_cast<char>(ch);
    }
    *out++ = '\x01';
  }
  out = WriteQuantityText(quantity, out);
  *out++ = '\r';
  *out++ = '\n';
  return out;
}

// Writes the line of an entry at `out` when every unit of both sub-strings has a byte in
// `bytes` (AnsiCodePage::OneToOneBytes: one byte each, LF never), in one pass like
// WriteAsciiLine. Returns nullptr, having written garbage, when the key needs the general route.
inline char* WriteMappedLine(KeyView key, double quantity, const std::uint16_t* bytes, char* out) noexcept {
  const char16_t* k = key.data();
  const char16_t* const end = k + key.size();
  for (int field = 0; field < 2; ++field) {
    while (k != end && *k == kKeySeparator) ++k;
    for (; k != end && *k != kKeySeparator; ++k) {
      const std::uint16_t byte = bytes[*k];
      if (byte == 0) return nullptr;
      *out++ = static_cast<char>(byte & 0xFF);
    }
    *out++ = '\x01';
  }
  out = WriteQuantityText(quantity, out);
  *out++ = '\r';
  *out++ = '\n';
  return out;
}

#if defined(__SSE2__)
// The usual shape of a key, "first 0x01 second 0x01 ...", both sub-strings ASCII without LF,
// at least 8 code units: its line starts with the key's own characters up to the second
// separator, narrowed sixteen at a time (the last sixteen overlapping the ones before when
// the key ends within the block, so no unit is handled alone; a key shorter than sixteen as
// two overlapping blocks of eight), the walk ending with the block that holds the second
// separator. Writes up to key.size() bytes at `out`; returns the end of
// the line's key part, or nullptr when the key has another shape.
[[gnu::always_inline]] inline char* NarrowUsualKey(KeyView key, char* out) noexcept {
  const std::size_t size = key.size();
  if (size < 8) return nullptr;
  const char16_t* k = key.data();
  const __m128i separator = _mm_set1_epi16(static_cast<short>(kKeySeparator));
  const __m128i lineFeed = _mm_set1_epi16(u'\n');
  const __m128i highBits = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  const auto isPlain = [&](__m128i units) {  // ASCII, not LF
    return _mm_andnot_si128(_mm_cmpeq_epi16(units, lineFeed),
                            _mm_cmpeq_epi16(_mm_and_si128(units, highBits), zero));
  };
  // Takes the stops (separators, and units that are not ASCII or are LF) of the units from
  // `base` on: the first two must be separators at s1 < s2 with s1 > 0 and s2 > s1 + 1; then
  // both sub-strings are non-empty and plain, and the key's start up to s2 is exactly the
  // line's key part. Sets `end` when s2 is found, `refused` when the key has another shape.
  std::size_t first = 0;  // s1, once found
  char* end = nullptr;
  bool refused = false;
  const auto take = [&](std::size_t base, unsigned separators, unsigned others) {
    unsigned stops = separators | others;
    if (stops == 0) return;
    if (first == 0) {
      first = base + static_cast<std::size_t>(__builtin_ctz(stops));
      if ((others & stops & (0u - stops)) != 0 || first == 0) {
        refused = true;
        return;
      }
      stops &= stops - 1;
      if (stops == 0) return;
    }
    const std::size_t second = base + static_cast<std::size_t>(__builtin_ctz(stops));
    if ((others & stops & (0u - stops)) != 0 || second == first + 1) {
      refused = true;
      return;
    }
    end = out + second + 1;
  };
  if (size < 16) {  // two blocks of eight, the second ending at the key's end
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + size - 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size - 8), _mm_packus_epi16(high, high));
    const auto separators = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpeq_epi16(low, separator), _mm_cmpeq_epi16(high, separator))));
    const auto others =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(isPlain(low), isPlain(high))));
    const auto shift = static_cast<unsigned>(size - 8);
    take(0, (separators & 0xFF) | (separators >> 8) << shift,
         (others & 0xFF) | (others >> 8 & 0xFF) << shift);
    return end;
  }
  std::size_t covered = 0;  // units seen
  do {
    const std::size_t at = covered + 16 <= size ? covered : size - 16;
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + at));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + at + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(low, high));
    // Units from `covered` on: the overlap of a last block is shifted out.
    const auto skip = static_cast<unsigned>(covered - at);
    const auto separators = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpeq_epi16(low, separator), _mm_cmpeq_epi16(high, separator))));
    const auto others =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(isPlain(low), isPlain(high)))) & 0xFFFF;
    take(covered, separators >> skip, others >> skip);
    if (end != nullptr || refused) return end;
    covered = at + 16;
  } while (covered < size);
  return nullptr;
}
#endif

// The general route: both sub-strings through the code page, then text mode.
inline void AppendLine(KeyView key, double quantity, const AnsiCodePage& codePage, std::string& out) {
  KeyView fields[2];
  std::size_t index = 0;
  SplitKey(key, 2, [&](KeyView token) { fields[index++] = token; });
  codePage.Append(fields[0], out);
  out += '\x01';
  codePage.Append(fields[1], out);
  out += '\x01';
  ExpandLineFeeds(out, 0);
  AppendQuantityText(quantity, out);
  out += "\r\n";
}

// Writes the line of one entry through `out` (FileWriter or PendingText: Room, Commit).
class LineFormatter {
 public:
  explicit LineFormatter(const AnsiCodePage& codePage)
      : codePage_(codePage), asciiRoute_(codePage.KeepsAscii()), oneToOne_(codePage.OneToOneBytes()) {}

  template <class Out>
  [[gnu::always_inline]] void Write(KeyView key, double q, Out& out) {
    char* end = nullptr;
    if (asciiRoute_) {
      char* room = out.Room(AsciiLineBound(key));
#if defined(__SSE2__)
      if (char* keyEnd = NarrowUsualKey(key, room)) {
        end = WriteQuantityText(q, keyEnd);
        *end++ = '\r';
        *end++ = '\n';
      } else {
        end = WriteAsciiLine(key, q, room);
      }
#else
      end = WriteAsciiLine(key, q, room);
#endif
    }
    if (end == nullptr && oneToOne_ != nullptr) end = WriteMappedLine(key, q, oneToOne_, out.Room(AsciiLineBound(key)));
    if (end == nullptr) {
      line_.clear();
      AppendLine(key, q, codePage_, line_);
      char* room = out.Room(line_.size());
      std::memcpy(room, line_.data(), line_.size());
      end = room + line_.size();
    }
    out.Commit(end);
  }

 private:
  const AnsiCodePage& codePage_;
  bool asciiRoute_;
  const std::uint16_t* oneToOne_;
  std::string line_;  // the general route's line
};

}  // namespace quorvale::detail
