// unique_variant: the owner of one VARIANT and whatever it holds (string, array, reference),
// cleared with VariantClear. Copy deleted, move allowed.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace quorvale::com {

class unique_variant {
 public:
  // Construction and destruction of an empty owner make no runtime call: owners live in the
  // per-call slots of Invoke, where most stay empty.
  unique_variant() noexcept { V_VT(&v_) = VT_EMPTY; }
  unique_variant(const unique_variant&) = delete;
  unique_variant& operator=(const unique_variant&) = delete;
  unique_variant(unique_variant&& other) noexcept : v_(other.release()) {}
  unique_variant& operator=(unique_variant&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~unique_variant() {
    if (V_VT(&v_) != VT_EMPTY) ::VariantClear(&v_);
  }

  VARIANT* get() noexcept { return &v_; }
  const VARIANT* get() const noexcept { return &v_; }
  VARTYPE vt() const noexcept { return V_VT(&v_); }

  // Clears what is held, then hands out the address for an out-parameter.
  VARIANT* put() noexcept {
    ::VariantClear(&v_);
    return &v_;
  }
  // Gives up the contents without clearing them; this owner is left empty.
  [[nodiscard]] VARIANT release() noexcept {
    VARIANT result = v_;
    ::VariantInit(&v_);
    return result;
  }
  // Clears what is held and adopts `v`.
  void reset(const VARIANT& v) noexcept {
    ::VariantClear(&v_);
    v_ = v;
  }

 private:
  VARIANT v_;
};

// Whether reading `v` would follow a null pointer: a by-reference VARIANT whose pointer is null,
// or one that points to a by-reference VARIANT whose pointer is null. The platform's conversions
// (VariantChangeType, VariantCopyInd) follow the inner pointer unchecked.
inline bool ReferencesNull(const VARIANT& v) noexcept {
  if ((V_VT(&v) & VT_BYREF) == 0) return false;
  if (V_BYREF(&v) == nullptr) return true;
  if (V_VT(&v) != (VT_BYREF | VT_VARIANT)) return false;
  const VARIANT& inner = *V_VARIANTREF(&v);
  return (V_VT(&inner) & VT_BYREF) != 0 && V_BYREF(&inner) == nullptr;
}

}  // namespace quorvale::com
