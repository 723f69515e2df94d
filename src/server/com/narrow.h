// Checked narrowing at the boundary: sizes of the portable core (size_t) into the LONG and
// ULONG that array bounds and element counts take. A count that does not fit cannot become an
// automation array at all, so it fails like an allocation of that size would
// (std::bad_array_new_length, which the guard reports as E_OUTOFMEMORY).
#pragma once

#include <windows.h>

#include <climits>
#include <cstddef>
#include <new>

namespace quorvale::com {

inline LONG ToLong(std::size_t n) {
  if (n > static_cast<std::size_t>(LONG_MAX)) throw std::bad_array_new_length();
  return static_cast<LONG>(n);
}

inline ULONG ToUlong(std::size_t n) {
  if (n > static_cast<std::size_t>(ULONG_MAX)) throw std::bad_array_new_length();
  return static_cast<ULONG>(n);
}

inline UINT ToUint(std::size_t n) {
  if (n > static_cast<std::size_t>(UINT_MAX)) throw std::bad_array_new_length();
  return static_cast<UINT>(n);
}

}  // namespace quorvale::com
