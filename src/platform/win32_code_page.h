// The process's active ANSI code page (CP_ACP) through WideCharToMultiByte. Windows only.
#pragma once

#include "ansi_code_page.h"

namespace quorvale {

// Converts with no flags and the code page's own default character, exactly as the system
// does for any ANSI caller; a double-byte code page may give two bytes per character.
// Failures throw std::system_error carrying GetLastError().
class Win32AnsiCodePage final : public AnsiCodePage {
 public:
  // Every ANSI code page Windows offers keeps ASCII as it is.
  Win32AnsiCodePage() noexcept : AnsiCodePage(true) {}
  void Append(std::u16string_view text, std::string& out) const override;
  // Built once per process from the 256 bytes: each byte that converts to one unit which
  // converts back to that byte alone.
  const std::uint16_t* OneToOneBytes() const noexcept override;
};

}  // namespace quorvale
