// The active ANSI code page through WideCharToMultiByte.
#include "win32_code_page.h"

#include <windows.h>

#include <array>
#include <climits>
#include <system_error>

namespace quorvale {
namespace {

[[noreturn]] void ThrowLastError() {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                          "WideCharToMultiByte");
}

}  // namespace

void Win32AnsiCodePage::Append(std::u16string_view text, std::string& out) const {
  // Every ANSI code page keeps ASCII as it is; most text is ASCII, so skip the system call.
  const std::size_t start = out.size();
  bool ascii = true;
  for (char16_t ch : text) ascii &= ch < 0x80;
  if (ascii) {
    out.resize(start + text.size());
    char* dest = out.data() + start;
    for (char16_t ch : text) *dest++ = static_cast<char>(ch);
    return;
  }
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    ThrowLastError();
  }
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) ThrowLastError();
  out.resize(start + static_cast<std::size_t>(needed));
  const int written = WideCharToMultiByte(CP_ACP, 0, wide, length, out.data() + start, needed,
                                          nullptr, nullptr);
  if (written <= 0) {
    out.resize(start);
    ThrowLastError();
  }
  out.resize(start + static_cast<std::size_t>(written));
}

const std::uint16_t* Win32AnsiCodePage::OneToOneBytes() const noexcept {
  // Trivially destructible, so module unload order never matters. The active code page does
  // not change while a process runs.
  static const std::array<std::uint16_t, 0x10000> table = [] {
    std::array<std::uint16_t, 0x10000> t{};
    for (unsigned b = 0; b < 0x100; ++b) {
      const char byte = static_cast<char>(b);
      wchar_t unit = 0;
      if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &byte, 1, &unit, 1) != 1) continue;
      char back[8] = {};
      BOOL usedDefault = FALSE;
      const int n = WideCharToMultiByte(CP_ACP, 0, &unit, 1, back, sizeof back, nullptr, &usedDefault);
      if (n != 1 || usedDefault || back[0] != byte || unit == L'\n') continue;
      t[static_cast<char16_t>(unit)] = static_cast<std::uint16_t>(0x100 | b);
    }
    return t;
  }();
  return table.data();
}

}  // namespace quorvale
