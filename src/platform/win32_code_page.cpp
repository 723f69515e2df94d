// The active ANSI code page through WideCharToMultiByte.
#include "win32_code_page.h"

#include <windows.h>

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

}  // namespace quorvale
