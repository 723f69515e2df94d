// The ANSI code page as the core sees it: UTF-16 text in, code-page bytes out. The Windows
// build converts through the process's active code page (win32_code_page.h); natively and in
// tests Cp1252CodePage stands in for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvale {

class AnsiCodePage {
 public:
  virtual ~AnsiCodePage() = default;

  // Appends the bytes of `text` to `out`. A character the code page cannot represent becomes
  // the code page's default character; a double-byte code page may give two bytes for one
  // character. Throws (std::system_error with the OS error, or std::bad_alloc) when the
  // conversion fails; `out` may then hold part of the text.
  virtual void Append(std::u16string_view text, std::string& out) const = 0;

  std::string ToBytes(std::u16string_view text) const {
    std::string out;
    Append(text, out);
    return out;
  }

  // Whether every code unit below 0x80 becomes the one byte of the same value, so a caller
  // may narrow ASCII text itself instead of calling Append.
  bool KeepsAscii() const noexcept { return keepsAscii_; }

  // For the code units that the code page turns into one byte which it turns back into the
  // same unit, that byte | 0x100; 0 for every other unit (several bytes, a best-fit or default
  // character) and for LF. 65,536 entries, or nullptr when the code page offers no such table.
  // A caller may narrow text whose units all have an entry itself instead of calling Append.
  virtual const std::uint16_t* OneToOneBytes() const noexcept { return nullptr; }

 protected:
  explicit AnsiCodePage(bool keepsAscii = false) noexcept : keepsAscii_(keepsAscii) {}
  AnsiCodePage(const AnsiCodePage&) = default;
  AnsiCodePage& operator=(const AnsiCodePage&) = default;

 private:
  bool keepsAscii_;
};

// Windows-1252 by its exact table: U+0000..U+007F and U+00A0..U+00FF map to the byte of the
// same value, the 27 characters of the 0x80..0x9F block (euro sign, curly quotes, ...) to
// their bytes, and every other code unit, including each half of a surrogate pair and
// U+0080..U+009F, to the default character '?'.
class Cp1252CodePage final : public AnsiCodePage {
 public:
  static constexpr char kDefaultChar = '?';
  Cp1252CodePage() noexcept : AnsiCodePage(true) {}
  void Append(std::u16string_view text, std::string& out) const override;
  const std::uint16_t* OneToOneBytes() const noexcept override;
};

}  // namespace quorvale
