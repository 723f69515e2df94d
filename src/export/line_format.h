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
// 8 to 64 code units: its line starts with the key's own characters up to the second
// separator, narrowed eight at a time (the last eight overlapping the ones before when the
// length is not a multiple of eight, so no unit is handled alone). Writes key.size() bytes at
// `out` in any case; returns the end of the line's key part, or nullptr when the key has
// another shape.
inline char* NarrowUsualKey(KeyView key, char* out) noexcept {
  const std::size_t size = key.size();
  if (size < 8 || size > 64) return nullptr;
  const char16_t* k = key.data();
  std::uint64_t plain = 0;  // ASCII, neither a separator nor LF
  const __m128i separator = _mm_set1_epi16(static_cast<short>(kKeySeparator));
  const __m128i lineFeed = _mm_set1_epi16(u'\n');
  const __m128i highBits = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  const auto block = [&](std::size_t i) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + i));
    const __m128i bytes = _mm_packus_epi16(units, units);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
    const __m128i isPlain = _mm_andnot_si128(
        _mm_or_si128(_mm_cmpeq_epi16(units, separator), _mm_cmpeq_epi16(units, lineFeed)),
        _mm_cmpeq_epi16(_mm_and_si128(units, highBits), zero));
    plain |= static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(isPlain, zero))) << i;
  };
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) block(i);
  if (i != size) block(size - 8);  // units seen twice give the same bits
  // The first two units that are not plain must be separators at s1 < s2, s1 > 0 and
  // s2 > s1 + 1: then both sub-strings are non-empty and plain, and the key's start up to s2
  // is exactly the line's key part.
  const std::uint64_t stops = ~plain & (size == 64 ? ~0ull : (1ull << size) - 1);
  if (stops == 0 || (stops & 1) != 0) return nullptr;
  const int s1 = std::countr_zero(stops);
  const std::uint64_t rest = stops & (stops - 1);
  if (rest == 0 || k[s1] != kKeySeparator) return nullptr;
  const int s2 = std::countr_zero(rest);
  if (k[s2] != kKeySeparator || s2 == s1 + 1) return nullptr;
  return out + s2 + 1;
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
  void Write(KeyView key, double q, Out& out) {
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
