// The one guard every interface method body runs through: it turns whatever the body throws
// into an HRESULT, so no exception ever crosses a vtable.
//   ComError             -> its own HRESULT
//   std::bad_alloc       -> E_OUTOFMEMORY (std::bad_array_new_length included)
//   std::system_error    -> HRESULT_FROM_WIN32 of a system-category code, else E_FAIL
//   other std::exception -> E_FAIL
//   anything else        -> E_UNEXPECTED
#pragma once

#include <windows.h>

#include <exception>
#include <new>
#include <system_error>
#include <type_traits>
#include <utility>

#include "com_error.h"
#include "vector_state.h"

namespace quorvale::com {

inline HRESULT ResultFromSystemError(const std::system_error& e) noexcept {
  // libstdc++ on Windows reports GetLastError() values in the system category.
  if (e.code().category() == std::system_category() && e.code().value() != 0)
    return HRESULT_FROM_WIN32(static_cast<DWORD>(e.code().value()));
  return E_FAIL;
}

// `body` returns an HRESULT (passed through) or nothing (S_OK).
// Every call starts with the vector registers' upper halves cleared (vector_state.h): the
// host's own work between calls, under Wine any system call, leaves them in use.
template <class F>
HRESULT Guard(F&& body) noexcept {
  ::quorvale::detail::ClearUpperVectorState();
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      body();
      return S_OK;
    } else {
      return body();
    }
  } catch (const ComError& e) {
    return e.code();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::system_error& e) {
    return ResultFromSystemError(e);
  } catch (const std::exception&) {
    return E_FAIL;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace quorvale::com
