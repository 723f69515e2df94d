// The COM edge's own exception: a failure that already has its HRESULT (an array of the wrong
// element type, a failed platform call). Thrown inside method bodies only; Guard (guard.h)
// turns it back into its HRESULT before anything leaves through a vtable.
#pragma once

#include <windows.h>

#include <exception>

namespace quorvale::com {

class ComError final : public std::exception {
 public:
  explicit ComError(HRESULT code) noexcept : code_(code) {}
  HRESULT code() const noexcept { return code_; }
  const char* what() const noexcept override { return "COM call failed"; }

 private:
  HRESULT code_;
};

// Throws ComError for a failure status, passes success through.
inline HRESULT ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw ComError(hr);
  return hr;
}

}  // namespace quorvale::com
