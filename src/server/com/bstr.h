// Automation strings at the boundary: the owner unique_bstr and the views the core reads.
//
// Incoming strings are borrowed and read only up to their first U+0000 and never past their
// length prefix; a null BSTR is the empty string. wchar_t is 16-bit on Windows, so a BSTR's code
// units are viewed as char16_t, the core's code unit, without copying.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "narrow.h"

namespace quorvale::com {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "BSTR code units must be 16-bit");

inline const char16_t* AsChar16(const wchar_t* s) noexcept {
  return reinterpret_cast<const char16_t*>(s);
}
inline const wchar_t* AsWide(const char16_t* s) noexcept {
  return reinterpret_cast<const wchar_t*>(s);
}

// The text of BSTR `s` up to its first U+0000; empty for null. Never reads past the string's
// own length: its byte length rounded up to whole code units (a string made from an odd number
// of bytes ends in half a code unit, completed by its terminator).
inline std::u16string_view BstrView(const wchar_t* s) noexcept {
  if (s == nullptr) return {};
  const UINT bytes = ::SysStringByteLen(const_cast<BSTR>(s));
  const std::u16string_view whole(AsChar16(s), (static_cast<std::size_t>(bytes) + 1) / 2);
  return whole.substr(0, whole.find(u'\0'));
}

// Sole owner of one BSTR. Copy deleted; ownership moves only by move, release() or reset().
class unique_bstr {
 public:
  unique_bstr() noexcept = default;
  // Copies `text` into a new string (never adopts); throws std::bad_alloc.
  explicit unique_bstr(std::u16string_view text)
      : s_(::SysAllocStringLen(AsWide(text.data()), ToUint(text.size()))) {
    if (s_ == nullptr) throw std::bad_alloc();
  }
  unique_bstr(const unique_bstr&) = delete;
  unique_bstr& operator=(const unique_bstr&) = delete;
  unique_bstr(unique_bstr&& other) noexcept : s_(other.release()) {}
  unique_bstr& operator=(unique_bstr&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~unique_bstr() { reset(); }

  BSTR get() const noexcept { return s_; }
  std::u16string_view view() const noexcept { return BstrView(s_); }
  explicit operator bool() const noexcept { return s_ != nullptr; }

  // For an out-parameter: frees what is held first, then hands out the address.
  BSTR* put() noexcept {
    reset();
    return &s_;
  }
  // Gives up ownership without freeing.
  [[nodiscard]] BSTR release() noexcept { return std::exchange(s_, nullptr); }
  // Frees what is held and takes ownership of `s`.
  void reset(BSTR s = nullptr) noexcept {
    if (s_ != s) ::SysFreeString(std::exchange(s_, s));
  }

 private:
  BSTR s_ = nullptr;
};

// A new BSTR holding `text`, or null for an empty text (null is the empty string). The caller
// owns the result; throws std::bad_alloc.
inline BSTR AllocBstrOrNull(std::u16string_view text) {
  if (text.empty()) return nullptr;
  return unique_bstr(text).release();
}

}  // namespace quorvale::com
