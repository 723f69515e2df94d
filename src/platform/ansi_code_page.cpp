// The Windows-1252 stand-in for the ANSI code page.
#include "ansi_code_page.h"

#include <array>

namespace quorvale {
namespace {

// Bytes 0x80..0x9F of Windows-1252 that carry a character, by that character.
struct HighByte {
  char16_t ch;
  unsigned char byte;
};
// Searched linearly by ToCp1252 and copied into the table of OneToOneBytes, so the entries need no
// particular order.
constexpr HighByte kHighBlock[] = {
    {u'\u0152', 0x8C}, {u'\u0153', 0x9C}, {u'\u0160', 0x8A}, {u'\u0161', 0x9A},
    {u'\u0178', 0x9F}, {u'\u017D', 0x8E}, {u'\u017E', 0x9E}, {u'\u0192', 0x83},
    {u'\u02C6', 0x88}, {u'\u02DC', 0x98}, {u'\u2013', 0x96}, {u'\u2014', 0x97},
    {u'\u2018', 0x91}, {u'\u2019', 0x92}, {u'\u201A', 0x82}, {u'\u201C', 0x93},
    {u'\u201D', 0x94}, {u'\u201E', 0x84}, {u'\u2020', 0x86}, {u'\u2021', 0x87},
    {u'\u2022', 0x95}, {u'\u2026', 0x85}, {u'\u2030', 0x89}, {u'\u2039', 0x8B},
    {u'\u203A', 0x9B}, {u'\u20AC', 0x80}, {u'\u2122', 0x99},
};

// Maps one code unit. U+00E9 lies in the same-value range and gives byte 0xE9. U+4E2D is in
// neither range nor the table and gives '?', as does each surrogate half.
char ToCp1252(char16_t ch) noexcept {
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return static_cast<char>(ch);
  for (const HighByte& h : kHighBlock) {
    if (h.ch == ch) return static_cast<char>(h.byte);
  }
  return Cp1252CodePage::kDefaultChar;
}

}  // namespace

void Cp1252CodePage::Append(std::u16string_view text, std::string& out) const {
  const std::size_t start = out.size();
  out.resize(start + text.size());
  char* dest = out.data() + start;
  // Windows-1252 gives one byte per code unit, so the resize above is exact. ASCII units skip the
  // call to ToCp1252.
  for (char16_t ch : text) *dest++ = ch < 0x80 ? static_cast<char>(ch) : ToCp1252(ch);
}

const std::uint16_t* Cp1252CodePage::OneToOneBytes() const noexcept {
  // Trivially destructible, so module unload order never matters.
  static const std::array<std::uint16_t, 0x10000> table = [] {
    std::array<std::uint16_t, 0x10000> t{};
    // LF stays 0, as the base class asks. U+0080..U+009F stay 0 because their bytes turn back into
    // other characters. Example: u = 0x41 stores 0x141.
    for (std::uint32_t u = 0; u < 0x100; ++u)
      if (u != u'\n' && (u < 0x80 || u >= 0xA0)) t[u] = static_cast<std::uint16_t>(0x100 | u);
    // Every character in kHighBlock lies above U+00FF, so this loop never overwrites an entry of
    // the loop before.
    for (const HighByte& h : kHighBlock) t[h.ch] = static_cast<std::uint16_t>(0x100 | h.byte);
    return t;
  }();
  return table.data();
}

}  // namespace quorvale
